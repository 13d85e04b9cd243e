# Run at build time (cmake -P): writes OUT with the build time and the source
# commit, rewriting it only when the commit changed so builds stay incremental.
execute_process(COMMAND git -C ${SRC} rev-parse HEAD
  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR commit STREQUAL "")
  set(commit "0000000000000000000000000000000000000000")
endif()
set(old "")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
string(FIND "${old}" "\"${commit}\"" found)
if(found EQUAL -1)
  string(TIMESTAMP now "%Y-%m-%d %H:%M:%S" UTC)
  file(WRITE ${OUT} "#pragma once\n#define TESSIVORA_BUILD_TIME \"${now} UTC\"\n#define TESSIVORA_GIT_COMMIT \"${commit}\"\n")
endif()
