#include "p2p/Envelope.h"

#include "core/WireReader.h"

namespace dev {
namespace p2p {

namespace {
// The highest packet kind, GetBlockPacket.
constexpr uint64_t kHighestKind = 13;
}  // namespace

Envelope readEnvelope(const unsigned char* data, int length) {
  Envelope envelope;
  envelope.payload = data;
  envelope.length = length;
  if (length < 0) {
    envelope.fault = "negative length";
    return envelope;
  }
  core::wire::Reader reader(data, static_cast<std::size_t>(length));
  core::wire::Field field;
  // Fields 1 and 2 are the head; the first field above them begins the body.
  const unsigned char* body = data;
  while (reader.next(field)) {
    if (field.number > 2) break;
    uint64_t kind = 0;
    if (field.number == 1) {
      if (reader.uintField(field, kHighestKind, kind)) envelope.type = static_cast<int>(kind);
    } else if (reader.bytesField(field, static_cast<std::size_t>(length))) {
      envelope.from = std::string_view(reinterpret_cast<const char*>(field.data), field.size);
    }
    body = reader.position();
  }
  if (reader.fault() != nullptr) body = data + length;
  envelope.body = body;
  envelope.bodyLength = static_cast<std::size_t>(data + length - body);
  envelope.fault = reader.fault();
  return envelope;
}

}  // namespace p2p
}  // namespace dev
