// Internal to the chain objects: the protobuf wire encoding of their fields,
// written straight into a caller-sized buffer. The chain hashes run over
// these bytes, so the writers produce exactly what the generated classes'
// serialisation produces: fields in ascending number, zero integers and empty
// byte strings left out. Used only by the chain objects' .cpp files, so that a
// block of thousands of items is encoded into one buffer without building a
// message object per item. Pure functions, thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "utils/bytes.h"

namespace dev {
namespace core {
namespace wire {

// Wire types of the two kinds of field the chain objects use.
constexpr uint8_t kVarint = 0;
constexpr uint8_t kLengthDelimited = 2;

inline std::size_t varintSize(uint64_t value) {
  std::size_t size = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++size;
  }
  return size;
}

inline char* putVarint(char* out, uint64_t value) {
  while (value >= 0x80) {
    *out++ = static_cast<char>(static_cast<uint8_t>(value) | 0x80);
    value >>= 7;
  }
  *out++ = static_cast<char>(value);
  return out;
}

// Every field number of the chain objects is below 16, so a tag is one byte.
inline char tag(unsigned field, uint8_t wireType) {
  return static_cast<char>((field << 3) | wireType);
}

inline std::size_t uintFieldSize(uint64_t value) {
  return value == 0 ? 0 : 1 + varintSize(value);
}

inline char* putUintField(char* out, unsigned field, uint64_t value) {
  if (value == 0) return out;
  *out++ = tag(field, kVarint);
  return putVarint(out, value);
}

inline std::size_t bytesFieldSize(std::size_t length) {
  return length == 0 ? 0 : 1 + varintSize(length) + length;
}

inline char* putBytesField(char* out, unsigned field, const void* data, std::size_t length) {
  if (length == 0) return out;
  *out++ = tag(field, kLengthDelimited);
  out = putVarint(out, length);
  std::memcpy(out, data, length);
  return out + length;
}

// A nested message: tag, length, then the caller writes `length` bytes.
inline std::size_t messageFieldSize(std::size_t length) {
  return 1 + varintSize(length) + length;
}

inline char* putMessageHead(char* out, unsigned field, std::size_t length) {
  *out++ = tag(field, kLengthDelimited);
  return putVarint(out, length);
}

// Reads a fixed-width field of a parsed message. A field of any other length
// (absent included) leaves the target zero and gives false: nothing is read
// beyond the field, and the caller marks its object malformed.
template <std::size_t N>
bool readFixed(const std::string& field, utils::bytes<N>& target) {
  if (field.size() != N) {
    target = utils::bytes<N>();
    return false;
  }
  target = utils::bytes<N>::fromRaw(field.data());
  return true;
}

}  // namespace wire
}  // namespace core
}  // namespace dev
