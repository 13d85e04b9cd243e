/*
 * Holds the head shared by all peer messages and the ttl that TCP messages add. Constructors
 * taking raw bytes go through readEnvelope and delegate to the envelope constructors, which copy
 * the head and carry over its fault.
 */
#include "p2p/Message.h"

#include <limits>

#include "core/WireReader.h"
#include "p2p/serializeProto.h"

namespace dev {
namespace p2p {

namespace {
// GetBlockPacket, the highest packet kind.
constexpr uint32_t packetKinds = 13;
}  // namespace

int knownType(int type) {
  // The unsigned subtraction folds both bounds into one test: 13 gives 12 and is kept, 14 gives 13
  // and is refused, while 0 wraps to 4294967295 and is refused too.
  return static_cast<uint32_t>(type) - 1u < packetKinds ? type : UnknownPacket;
}

Message::Message(int type, std::string from) : type(type), from(std::move(from)) {}

Message::Message(const Envelope& envelope) : type(envelope.type), from(envelope.from) {
  noteFault(envelope.fault);
}

Message::Message(const unsigned char* data, int length) : Message(readEnvelope(data, length)) {}

SerializedMessage Message::serialized() const {
  MessageProto proto;
  setHead(proto, type, from);
  return serializeProto(proto);
}

TCPMessage::TCPMessage(int type, std::string from) : Message(type, std::move(from)) {}

TCPMessage::TCPMessage(const Envelope& envelope) : Message(envelope) {}

TCPMessage::TCPMessage(const unsigned char* data, int length) : TCPMessage(readEnvelope(data, length)) {
  const Envelope envelope = readEnvelope(data, length);
  core::wire::Reader reader(envelope.body, envelope.bodyLength);
  core::wire::Field field;
  uint64_t value = 0;
  // The uint32_t maximum passed as the limit keeps this cast from losing bits.
  if (reader.next(field) && field.number == 3 &&
      reader.uintField(field, std::numeric_limits<uint32_t>::max(), value))
    ttl = static_cast<uint32_t>(value);
}

SerializedMessage TCPMessage::serialized() const {
  TCPMessageProto proto;
  setHead(proto, type, from);
  proto.set_ttl(ttl);
  return serializeProto(proto);
}

}  // namespace p2p
}  // namespace dev
