# What sessions cost a host: resident memory with idle sessions and after a
# large frame each, and an honest handshake while another peer floods.
tess_add_bench(bench_p2p_session SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_p2p_session.cpp
  LIBS tess_node)
