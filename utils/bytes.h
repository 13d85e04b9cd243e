// Fixed-size byte values: hashes and private keys (bytes<32>), public keys,
// node ids, signatures and transaction data (bytes<64>).
//
// A value holds exactly N raw bytes; a default value is all zero. Values are
// copied freely, compare byte by byte (first byte first, unsigned) and are
// read from hex text without ever failing: the text is lowercased, loses one
// "0x", is left-padded with '0' to 2N digits and only its first 2N digits are
// read. Intentionally copyable.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <sys/random.h>
#include <sys/types.h>

#include "utils/hex.h"

namespace dev {
namespace utils {

template <std::size_t N>
class bytes {
 public:
  static constexpr std::size_t size = N;

  bytes() : data_{} {}

  explicit bytes(const std::string& hex) : data_{} {
    std::string text = removeHexPrefix(hex);
    if (text.size() < 2 * N) text.insert(0, 2 * N - text.size(), '0');
    for (std::size_t i = 0; i < N; ++i) data_[i] = hexPairToByte(text[2 * i], text[2 * i + 1]);
  }

  // Raw bytes, e.g. a protobuf field; the caller guarantees N bytes at `raw`.
  static bytes fromRaw(const void* raw) {
    bytes value;
    std::memcpy(value.data_.data(), raw, N);
    return value;
  }

  // "0x" when asked, then 2N lowercase hex digits, first byte first.
  std::string toString(bool prefix = false) const {
    const std::size_t start = prefix ? 2 : 0;
    std::string out(start + 2 * N, 'x');
    if (prefix) out[0] = '0';
    writeHexDigits(data_.data(), N, &out[start]);
    return out;
  }

  // The N bytes as a string, for protobuf `bytes` fields.
  std::string toRaw() const { return std::string(reinterpret_cast<const char*>(data_.data()), N); }

  uint8_t* data() { return data_.data(); }
  const uint8_t* data() const { return data_.data(); }
  uint8_t& operator[](std::size_t i) { return data_[i]; }
  const uint8_t& operator[](std::size_t i) const { return data_[i]; }

  bool isZero() const {
    for (uint8_t b : data_)
      if (b != 0) return false;
    return true;
  }

  friend bool operator==(const bytes& a, const bytes& b) { return a.data_ == b.data_; }
  friend bool operator!=(const bytes& a, const bytes& b) { return a.data_ != b.data_; }
  friend bool operator<(const bytes& a, const bytes& b) { return a.data_ < b.data_; }

 private:
  std::array<uint8_t, N> data_;
};

using h256 = bytes<32>;
using h512 = bytes<64>;

namespace detail {

// A 128-bit key of the 32-byte hash below.
struct HashKey {
  uint64_t k0;
  uint64_t k1;
};

inline uint64_t rotateLeft(uint64_t x, int bits) {
  return (x << bits) | (x >> (64 - bits));
}

// SipHash-2-4 of 32 bytes at `in` (four words in the machine's byte order,
// little-endian on the supported machines) under `key`.
inline uint64_t sipHash32(const HashKey& key, const uint8_t* in) {
  uint64_t v0 = key.k0 ^ 0x736f6d6570736575ULL;
  uint64_t v1 = key.k1 ^ 0x646f72616e646f6dULL;
  uint64_t v2 = key.k0 ^ 0x6c7967656e657261ULL;
  uint64_t v3 = key.k1 ^ 0x7465646279746573ULL;
  const auto round = [&] {
    v0 += v1;
    v1 = rotateLeft(v1, 13) ^ v0;
    v0 = rotateLeft(v0, 32);
    v2 += v3;
    v3 = rotateLeft(v3, 16) ^ v2;
    v0 += v3;
    v3 = rotateLeft(v3, 21) ^ v0;
    v2 += v1;
    v1 = rotateLeft(v1, 17) ^ v2;
    v2 = rotateLeft(v2, 32);
  };
  const auto absorb = [&](uint64_t word) {
    v3 ^= word;
    round();
    round();
    v0 ^= word;
  };
  for (std::size_t i = 0; i < 4; ++i) {
    uint64_t word;
    std::memcpy(&word, in + 8 * i, 8);
    absorb(word);
  }
  absorb(uint64_t{32} << 56);  // the length block
  v2 ^= 0xff;
  for (int i = 0; i < 4; ++i) round();
  return v0 ^ v1 ^ v2 ^ v3;
}

// The process's key, drawn from the kernel at first use and fixed after.
// Should the kernel give no random bytes (it always does once booted), the
// key comes from the address-space layout, unknown to a remote peer.
inline const HashKey& processHashKey() {
  static const HashKey key = [] {
    HashKey drawn{0, 0};
    ssize_t got = -1;
    for (int attempt = 0; attempt < 4 && got != static_cast<ssize_t>(sizeof drawn); ++attempt)
      got = getrandom(&drawn, sizeof drawn, 0);
    if (got != static_cast<ssize_t>(sizeof drawn)) {
      const auto here = static_cast<uint64_t>(reinterpret_cast<std::uintptr_t>(&drawn));
      const auto code = static_cast<uint64_t>(reinterpret_cast<std::uintptr_t>(&rotateLeft));
      drawn = HashKey{here ^ 0x9e3779b97f4a7c15ULL, code ^ rotateLeft(here, 29)};
    }
    return drawn;
  }();
  return key;
}

}  // namespace detail

// Hasher for bytes<32> keys of unordered maps: SipHash-2-4 of the 32 bytes
// under a key drawn at random once per process. Some maps are keyed by
// hashes a peer chose (of items it made); without the key it cannot aim
// them at one bucket. A map's iteration order thus differs between runs.
struct h256_hash {
  std::size_t operator()(const bytes<32>& value) const {
    return detail::sipHash32(detail::processHashKey(), value.data());
  }
};

}  // namespace utils
}  // namespace dev
