# Run at build time (cmake -P) for every build. Writes two files:
#   HEADER  the source commit (TESSIVORA_GIT_COMMIT), rewritten only when the
#           commit changed, so the library that includes it stays built;
#   TIME    a source defining dev::utils::buildTime(), rewritten every time,
#           compiled into the executable alone: a build relinks only that.
execute_process(COMMAND git -C ${SRC} rev-parse HEAD
  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR commit STREQUAL "")
  set(commit "0000000000000000000000000000000000000000")
endif()
set(header "#pragma once\n#define TESSIVORA_GIT_COMMIT \"${commit}\"\n")
set(old "")
if(EXISTS ${HEADER})
  file(READ ${HEADER} old)
endif()
if(NOT old STREQUAL header)
  file(WRITE ${HEADER} "${header}")
endif()

string(TIMESTAMP now "%Y-%m-%d %H:%M:%S" UTC)
file(WRITE ${TIME} "#include \"utils/version.h\"\n\nconst char* dev::utils::buildTime() { return \"${now} UTC\"; }\n")
