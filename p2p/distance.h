// Log distance between node ids, the measure by which the discovery table
// sorts nodes into buckets and sessions are grouped for connection balance.
//
// Pure and thread-safe (the key's hash may be used from any thread).
#pragma once

#include "utils/bytes.h"

namespace dev {
namespace crypto {
class KeyFace;
}

namespace p2p {

// The largest distance: digests that differ in their first bit.
constexpr int maxLogDistance = 256;

// The bit length (0 to 256) of the exclusive or of the SHA-256 digests of the
// two ids' 64 raw bytes, read as big-endian numbers; equal ids give 0.
int logDist(const crypto::KeyFace* key, const utils::bytes<64>& a, const utils::bytes<64>& b);

// The same for digests already taken (lookups hash their target once).
int logDistOfDigests(const utils::bytes<32>& a, const utils::bytes<32>& b);

}  // namespace p2p
}  // namespace dev
