// Internal to the chain core: unsigned arithmetic on heights, indices and
// round boundaries that stops at the type's ends instead of wrapping, so a
// block with an absurd height or index can never alias a small one.
#pragma once

#include <cstdint>
#include <limits>

namespace dev {
namespace core {

inline uint64_t saturatingAdd(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

inline uint64_t saturatingSub(uint64_t a, uint64_t b) {
  return a < b ? 0 : a - b;
}

// Whether `a` is exactly `b` plus one (false when b + 1 does not exist).
inline bool isSuccessor(uint64_t a, uint64_t b) {
  return b != std::numeric_limits<uint64_t>::max() && a == b + 1;
}

}  // namespace core
}  // namespace dev
