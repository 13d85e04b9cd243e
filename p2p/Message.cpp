#include "p2p/Message.h"

#include "p2p/serializeProto.h"

namespace dev {
namespace p2p {

namespace {
// GetBlockPacket, the highest packet kind.
constexpr uint32_t packetKinds = 13;
}  // namespace

int knownType(int type) {
  return static_cast<uint32_t>(type) - 1u < packetKinds ? type : UnknownPacket;
}

Message::Message(int type, std::string from) : type(type), from(std::move(from)) {}

Message::Message(const unsigned char* data, int length) : type(UnknownPacket) {
  MessageProto proto;
  noteParse(parseProto(proto, data, length));
  type = knownType(proto.type());
  from = proto.from();
}

SerializedMessage Message::serialized() const {
  MessageProto proto;
  setHead(proto, type, from);
  return serializeProto(proto);
}

TCPMessage::TCPMessage(int type, std::string from) : Message(type, std::move(from)) {}

TCPMessage::TCPMessage(const unsigned char* data, int length) : Message(data, length) {
  TCPMessageProto proto;
  noteParse(parseProto(proto, data, length));
  ttl = proto.ttl();
}

SerializedMessage TCPMessage::serialized() const {
  TCPMessageProto proto;
  setHead(proto, type, from);
  proto.set_ttl(ttl);
  return serializeProto(proto);
}

}  // namespace p2p
}  // namespace dev
