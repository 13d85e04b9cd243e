# Node-key costs: SHA-256, signing and verification, each beside the bare
# library call on the same input so the wrapper's overhead shows as a ratio.
tess_add_bench(bench_crypto SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_crypto.cpp
  LIBS tess_crypto PkgConfig::SECP256K1 OpenSSL::Crypto)
