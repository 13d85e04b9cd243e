#include "p2p/DiscoveryMessages.h"

#include "p2p/serializeProto.h"

namespace dev {
namespace p2p {

namespace {

// A message of the head alone, written as its own kind's protobuf message.
template <class Proto>
SerializedMessage headOnly(int type, const std::string& from) {
  Proto proto;
  setHead(proto, type, from);
  return serializeProto(proto);
}

// The bytes read once more as the kind's own (head-only) message.
template <class Proto>
bool parsesAs(const unsigned char* data, int length) {
  Proto proto;
  return parseProto(proto, data, length);
}

}  // namespace

PingMsg::PingMsg(std::string from) : Message(PingPacket, std::move(from)) {}
PingMsg::PingMsg(const unsigned char* data, int length) : Message(data, length) {
  noteParse(parsesAs<PingMessageProto>(data, length));
}
SerializedMessage PingMsg::serialized() const {
  return headOnly<PingMessageProto>(type, from);
}

PongMsg::PongMsg(std::string from) : Message(PongPacket, std::move(from)) {}
PongMsg::PongMsg(const unsigned char* data, int length) : Message(data, length) {
  noteParse(parsesAs<PongMessageProto>(data, length));
}
SerializedMessage PongMsg::serialized() const {
  return headOnly<PongMessageProto>(type, from);
}

FindnodeMsg::FindnodeMsg(std::string from) : Message(FindnodePacket, std::move(from)) {}
FindnodeMsg::FindnodeMsg(const unsigned char* data, int length) : Message(data, length) {
  noteParse(parsesAs<FindnodeMessageProto>(data, length));
}
SerializedMessage FindnodeMsg::serialized() const {
  return headOnly<FindnodeMessageProto>(type, from);
}

NeighborsMsg::NeighborsMsg(std::string from, std::vector<std::string> neighbors)
    : Message(NeighborsPacket, std::move(from)), neighbors(std::move(neighbors)) {}

NeighborsMsg::NeighborsMsg(const unsigned char* data, int length) : Message(data, length) {
  NeighborsMessageProto proto;
  noteParse(parseProto(proto, data, length));
  neighbors.assign(proto.neighbors().begin(), proto.neighbors().end());
}

SerializedMessage NeighborsMsg::serialized() const {
  NeighborsMessageProto proto;
  setHead(proto, type, from);
  for (const std::string& text : neighbors) proto.add_neighbors(text);
  return serializeProto(proto);
}

}  // namespace p2p
}  // namespace dev
