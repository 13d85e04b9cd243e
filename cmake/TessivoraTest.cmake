# tess_add_test(<name> SOURCES <files...> LIBS <targets...> [TSAN_FILTER <gtest filter>]
#               [SANITIZE_FILTER <gtest filter>])
# One GoogleTest executable registered with ctest, test by test.
find_package(GTest REQUIRED)
include(GoogleTest)

# The test programs that switch no fiber stacks: they start no fibers and
# wait in no utils::Channel of the fiber kind (whose waits switch to the
# fiber scheduler's own stack, even on a plain thread). ThreadSanitizer
# follows threads, not the stack switches of Boost.Context, so under
# TESSIVORA_TSAN (make test-tsan) only these are registered with ctest and
# built by the target tsan_tests; for the others its reports (or their absence)
# cannot be trusted, as it may take fibers that never run at once for
# racing threads. A program whose TSAN_FILTER is set runs only the cases it
# selects.
set(TESS_TSAN_TESTS
  utils_hex_test utils_files_test utils_timestamp_test utils_rando_test utils_log_text_test
  utils_log_limit_test utils_channel_test
  exception_test
  crypto_sha256_test crypto_skey_test crypto_keyfile_test crypto_keystore_test crypto_cross_check_test
  db_test
  core_encoding_test core_seal_test core_json_test core_ledger_test core_genesis_test core_filesystem_test
  core_pool_test
  p2p_message_test p2p_wire_test p2p_discovery_test p2p_host_test
  rpc_api_test rpc_http_test
  node_flag_test node_request_record_test)

# Reports under ThreadSanitizer end the test program at the first one; the
# suppressions cover third-party code only.
set(TESS_TSAN_ENVIRONMENT
  "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1 suppressions=${CMAKE_SOURCE_DIR}/cmake/tsan-suppressions.txt")

function(tess_add_test name)
  cmake_parse_arguments(T "" "TSAN_FILTER;SANITIZE_FILTER" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set(filter "")
  set(properties TIMEOUT 300)
  if(TESSIVORA_TSAN)
    if(NOT name IN_LIST TESS_TSAN_TESTS)
      return()
    endif()
    set_property(GLOBAL APPEND PROPERTY TESS_TSAN_PROGRAMS ${name})
    if(T_TSAN_FILTER)
      set(filter TEST_FILTER ${T_TSAN_FILTER})
    endif()
    list(APPEND properties ENVIRONMENT "${TESS_TSAN_ENVIRONMENT}")
  endif()
  # Under AddressSanitizer (make test-asan) a program whose SANITIZE_FILTER
  # is set runs only the cases it selects.
  if(TESSIVORA_SANITIZE AND T_SANITIZE_FILTER)
    set(filter TEST_FILTER ${T_SANITIZE_FILTER})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 ${filter}
    PROPERTIES ${properties}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# tess_add_bench(<name> SOURCES <files...> LIBS <targets...>)
function(tess_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
endfunction()
