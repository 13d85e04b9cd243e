// SHA-256 (FIPS 180-4), the system's hash: item, block and genesis hashes,
// node-id distances. A pure function, safe on any thread; it uses the CPU's
// SHA instructions where the processor has them.
#pragma once

#include <cstddef>

#include "utils/bytes.h"

namespace dev {
namespace crypto {

// The digest of `length` bytes at `data` (data may be null when length is 0).
// A failure of the digest library, which only an exhausted allocator can
// cause, is a failed CHECK ("SHA-256 digest failed"): the process ends.
utils::bytes<32> sha256(const void* data, std::size_t length);

}  // namespace crypto
}  // namespace dev
