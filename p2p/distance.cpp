/*
 * Finds the first differing bit of two 32-byte digests and turns its position into a distance;
 * logDist only hashes both ids first.
 */
#include "p2p/distance.h"

#include "crypto/KeyFace.h"

namespace dev {
namespace p2p {

int logDistOfDigests(const utils::bytes<32>& a, const utils::bytes<32>& b) {
  for (std::size_t i = 0; i < utils::bytes<32>::size; ++i) {
    unsigned difference = static_cast<unsigned>(a[i] ^ b[i]);
    if (difference == 0) continue;
    int leadingZeros = 0;
    while ((difference & 0x80u) == 0) {
      difference <<= 1;
      ++leadingZeros;
    }
    // A first difference of 0x10 in byte 1 has 3 leading zeros: 256 - 8 - 3 = 245.
    return maxLogDistance - 8 * static_cast<int>(i) - leadingZeros;
  }
  return 0;
}

int logDist(const crypto::KeyFace* key, const utils::bytes<64>& a, const utils::bytes<64>& b) {
  return logDistOfDigests(key->hash(a.data(), a.size), key->hash(b.data(), b.size));
}

}  // namespace p2p
}  // namespace dev
