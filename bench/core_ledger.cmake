# The ledger's block storage against a bare LevelDB write, and its lookups.
tess_add_bench(bench_core_ledger SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_core_ledger.cpp LIBS tess_core)
