# Peer wire format: frame decoding and peer-message serialisation.
tess_add_bench(bench_p2p_wire
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_p2p_wire.cpp
  LIBS tess_p2p)
