/*
 * Walks a byte range once from front to back, handing out one field per call of next and keeping
 * the first fault. Faults go through refuse, which also moves the position to the end, so a caller
 * can loop on next and ask for the fault once afterwards. The field checks judge a field already
 * read and move the position only when they refuse it.
 */
#include "core/WireReader.h"

namespace dev {
namespace core {
namespace wire {

namespace {
// The longest varint: ten bytes, the last holding one bit of a 64-bit value.
constexpr int kMaxVarintBytes = 10;
// Field numbers the reader takes: every schema's are far below.
constexpr uint64_t kMaxFieldNumber = 31;
}  // namespace

bool Reader::refuse(const char* text) {
  if (why == nullptr) why = text;
  at = end;
  return false;
}

bool Reader::varint(uint64_t& value) {
  value = 0;
  for (int i = 0; i < kMaxVarintBytes; ++i) {
    if (at == end) return refuse("truncated");
    const uint8_t byte = *at++;
    // Nine bytes carry 63 bits, so the tenth has room for bit 63 alone; above 1 it would overflow
    // or announce an eleventh.
    if (i == kMaxVarintBytes - 1 && byte > 1) return refuse("varint too long");
    // Lowest seven bits first: AC 02 gives 44 + (2 << 7) = 300.
    value |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) {
      // A last byte of zero after others adds nothing: not the shortest form.
      if (byte == 0 && i > 0) return refuse("varint not in its shortest form");
      return true;
    }
  }
  return refuse("varint too long");
}

bool Reader::next(Field& field, uint32_t repeated) {
  if (why != nullptr || at == end) return false;
  uint64_t tag = 0;
  if (!varint(tag)) return false;
  const uint64_t number = tag >> 3;
  field.wireType = static_cast<uint8_t>(tag & 7);
  // Checked before the narrowing below; the limit also keeps the shift in bit() inside its 32-bit
  // mask.
  if (number == 0 || number > kMaxFieldNumber) return refuse("unknown field");
  field.number = static_cast<unsigned>(number);
  if (field.number < last || (field.number == last && (repeated & bit(field.number)) == 0))
    return refuse("fields out of order");
  last = field.number;
  field.value = 0;
  field.data = nullptr;
  field.size = 0;
  if (field.wireType == 0) return varint(field.value);
  if (field.wireType != 2) return refuse("wire type not used");
  uint64_t length = 0;
  if (!varint(length)) return false;
  // Compared with the bytes left, because adding a huge length to the pointer first could
  // overflow.
  if (length > static_cast<uint64_t>(end - at)) return refuse("truncated");
  field.data = at;
  field.size = static_cast<std::size_t>(length);
  at += field.size;
  return true;
}

bool Reader::uintField(const Field& field, uint64_t max, uint64_t& out) {
  if (field.wireType != 0) return refuse("wire type of another field");
  if (field.value == 0) return refuse("zero value written");
  if (field.value > max) return refuse("value out of range");
  out = field.value;
  return true;
}

bool Reader::bytesField(const Field& field, std::size_t max) {
  if (field.wireType != 2) return refuse("wire type of another field");
  if (field.size == 0) return refuse("empty field written");
  if (field.size > max) return refuse("field too long");
  return true;
}

// Size zero passes, as a message with no field set encodes to no bytes.
bool Reader::messageField(const Field& field) {
  if (field.wireType != 2) return refuse("wire type of another field");
  return true;
}

}  // namespace wire
}  // namespace core
}  // namespace dev
