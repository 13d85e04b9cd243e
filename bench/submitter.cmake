# Not a benchmark by itself (hence not bench_*): the JSON-RPC submitter that
# scripts/bench-network.py drives, C++ so that it outruns the nodes. It
# shares the benchmarks' client connection (HttpBench.h), hence the library.
find_package(Threads REQUIRED)
find_package(benchmark REQUIRED)
add_executable(submit_transactions ${CMAKE_CURRENT_SOURCE_DIR}/submit_transactions.cpp)
target_link_libraries(submit_transactions PRIVATE Threads::Threads benchmark::benchmark)
