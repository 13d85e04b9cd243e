// Internal to decoding what peers send: a strict reader of the protobuf wire
// encoding. It accepts a message only in the one form that the system's own
// encoders write (protoWire.h, and the generated classes for the message
// heads): fields in ascending number, the entries of a repeated field
// together, every varint in its shortest form, only the two wire types the
// schemas use. The decoders built on it (canonicalDecode.h) add what each
// schema rules out (zero integers and empty byte strings written, unknown
// fields, widths), so that an object they accept encodes back to exactly the
// bytes it came from: the hash taken over the re-encoding then covers what
// the sender signed, and a stored object reads back as it arrived.
//
// A value object over bytes it does not own; not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "utils/bytes.h"

namespace dev {
namespace core {
namespace wire {

// One field as read: its number and wire type, and its varint value or the
// bytes it delimits (within the reader's input).
struct Field {
  unsigned number = 0;
  uint8_t wireType = 0;
  uint64_t value = 0;
  const uint8_t* data = nullptr;
  std::size_t size = 0;
};

class Reader {
 public:
  Reader(const uint8_t* data, std::size_t size) : at(data), end(data + size) {}

  // Reads the next field. False at the end of the input (fault() null) or
  // at the first fault (fault() names it): a truncated or overlong varint
  // or length, a varint not in its shortest form, a wire type the schemas
  // do not use, a field number lower than the one before, or equal to it
  // when the number is not in `repeated` (a bit per field number). Once a
  // fault is found every call returns false.
  bool next(Field& field, uint32_t repeated = 0);
  // Records a fault the caller found and returns false; the first one holds.
  bool refuse(const char* why);
  // The first fault found, or null.
  const char* fault() const { return why; }
  // Where the next field begins (the end once a fault is found).
  const uint8_t* position() const { return at; }

  // Checks on a field the caller expects. Each returns false, the fault
  // recorded, when the field does not have that form.
  // A varint that is not zero (zero is never written) and at most `max`.
  bool uintField(const Field& field, uint64_t max, uint64_t& out);
  // Bytes of exactly N (fixed-width keys, hashes, signatures).
  template <std::size_t N>
  bool fixedField(const Field& field, utils::bytes<N>& out) {
    if (field.wireType != 2 || field.size != N) return refuse("field of the wrong width");
    out = utils::bytes<N>::fromRaw(field.data);
    return true;
  }
  // Bytes of 1 to `max` (an empty singular field is never written).
  bool bytesField(const Field& field, std::size_t max);
  // An embedded message (possibly empty).
  bool messageField(const Field& field);

 private:
  bool varint(uint64_t& value);

  const uint8_t* at;
  const uint8_t* const end;
  unsigned last = 0;
  const char* why = nullptr;
};

// The bit of `repeated` for a field number.
constexpr uint32_t bit(unsigned number) {
  return uint32_t{1} << number;
}

}  // namespace wire
}  // namespace core
}  // namespace dev
