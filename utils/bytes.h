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
#include <functional>
#include <string>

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
    static const char digits[] = "0123456789abcdef";
    std::string out(prefix ? 2 : 0, '0');
    if (prefix) out[1] = 'x';
    out.reserve(out.size() + 2 * N);
    for (uint8_t b : data_) {
      out.push_back(digits[b >> 4]);
      out.push_back(digits[b & 0x0f]);
    }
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

// Hasher for bytes<32> keys of unordered maps: the standard string hash of
// the value's lowercase hex text without prefix.
struct h256_hash {
  std::size_t operator()(const bytes<32>& value) const {
    return std::hash<std::string>()(value.toString(false));
  }
};

}  // namespace utils
}  // namespace dev
