# Broadcast through the host to loopback sessions, beside a bare Asio write
# loop of the same frames to the same kind of receivers.
tess_add_bench(bench_p2p_host SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_p2p_host.cpp
  LIBS tess_node)
