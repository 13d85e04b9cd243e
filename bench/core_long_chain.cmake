# Long chains: the writer of a node data directory holding a long valid
# chain (not a benchmark by itself, hence not bench_*; scripts/
# bench-long-chain.py runs it), and the engine's rebuilds on such a chain.
add_library(tess_bench_long_chain STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/DataDirChain.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/longChain.cpp)
target_link_libraries(tess_bench_long_chain PUBLIC tess_core)
add_executable(write_long_chain ${CMAKE_CURRENT_SOURCE_DIR}/write_long_chain.cpp)
target_link_libraries(write_long_chain PRIVATE tess_bench_long_chain)
tess_add_bench(bench_core_long_chain SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_core_long_chain.cpp
  LIBS tess_bench_long_chain)
