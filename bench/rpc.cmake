# JSON-RPC server: requests per second over loopback keep-alive connections
# beside a bare Beast server answering a fixed body, and the handler's cost.
tess_add_bench(bench_rpc SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_rpc.cpp
  LIBS tess_rpc)
