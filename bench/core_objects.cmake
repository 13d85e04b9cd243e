# Chain objects: block hash, seal and seal check beside the bare SHA-256 and
# secp256k1 calls they need.
tess_add_bench(bench_core_objects
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_core_objects.cpp
  LIBS tess_core PkgConfig::SECP256K1 OpenSSL::Crypto)
