# Block acceptance: a 3,000-transaction block whose items are pooled beside
# one whose items are new, a replayed refused 1 MB block, and a replayed
# small orphan beside a replayed small block refused for good; the decoding
# of the largest honest block and of a frame of empty items.
tess_add_bench(bench_core_acceptance SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_core_acceptance.cpp
  LIBS tess_core)
