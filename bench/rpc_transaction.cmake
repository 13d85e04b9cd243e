# kyt_sendTransaction through a real node (client, transaction thread, host,
# JSON-RPC server) beside a bare Beast server, over keep-alive connections.
tess_add_bench(bench_rpc_transaction SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_rpc_transaction.cpp
  LIBS tess_client_harness)
