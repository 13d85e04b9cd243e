# tess_add_test(<name> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable registered with ctest, test by test.
find_package(GTest REQUIRED)
include(GoogleTest)

# The test programs that run no fibers and wait in no utils::Channel (whose
# fiber mutex switches to the scheduler's own stack). ThreadSanitizer follows
# threads, not the stack switches of Boost.Context, so under TESSIVORA_TSAN
# (make test-tsan) only these are built; every other program would report
# races between fibers that never run at once.
set(TESS_TSAN_TESTS
  utils_hex_test utils_files_test utils_timestamp_test utils_rando_test utils_log_text_test node_flag_test
  exception_test
  crypto_sha256_test crypto_skey_test crypto_keyfile_test crypto_keystore_test crypto_cross_check_test
  db_test
  core_encoding_test core_seal_test core_json_test core_ledger_test core_genesis_test core_filesystem_test
  core_pool_test
  p2p_message_test)

function(tess_add_test name)
  if(TESSIVORA_TSAN AND NOT name IN_LIST TESS_TSAN_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# tess_add_bench(<name> SOURCES <files...> LIBS <targets...>)
function(tess_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
endfunction()
