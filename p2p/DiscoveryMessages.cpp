/*
 * Turns discovery messages into protobuf bytes and back. A message to send is built from the
 * sender's address text, and serialized() writes it out; a received one takes its head from the
 * envelope through Message, after which its own constructor reads the body. The constructors
 * taking raw bytes only delegate, by way of readEnvelope. Faults found in a body go to
 * noteFault(), and parsed() tells whether reading may go on.
 */
#include "p2p/DiscoveryMessages.h"

#include "core/WireReader.h"
#include "p2p/readBody.h"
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

// Field 3, each entry a node address text (possibly empty: a repeated
// field writes every entry).
const char* readNeighbors(const Envelope& envelope, std::vector<std::string>& neighbors) {
  core::wire::Reader reader(envelope.body, envelope.bodyLength);
  core::wire::Field field;
  while (reader.next(field, core::wire::bit(3))) {
    // Wire type 2 is protobuf's length-delimited form, the one strings have: a field 3 sent as a
    // varint is refused just as a field 4 is.
    if (field.number != 3 || field.wireType != 2) {
      reader.refuse("unknown field");
      break;
    }
    // Copies the bytes, so the texts outlive the datagram the envelope points into; size 0 adds an
    // empty string.
    neighbors.emplace_back(reinterpret_cast<const char*>(field.data), field.size);
  }
  // Entries read before a fault are still in the vector here; the caller drops them.
  return reader.fault();
}

}  // namespace

PingMsg::PingMsg(std::string from) : Message(PingPacket, std::move(from)) {}
PingMsg::PingMsg(const Envelope& envelope) : Message(envelope) {
  if (parsed()) noteFault(readEmptyBody(envelope));
}

PingMsg::PingMsg(const unsigned char* data, int length) : PingMsg(readEnvelope(data, length)) {}
SerializedMessage PingMsg::serialized() const {
  return headOnly<PingMessageProto>(type, from);
}

PongMsg::PongMsg(std::string from) : Message(PongPacket, std::move(from)) {}
PongMsg::PongMsg(const Envelope& envelope) : Message(envelope) {
  if (parsed()) noteFault(readEmptyBody(envelope));
}

PongMsg::PongMsg(const unsigned char* data, int length) : PongMsg(readEnvelope(data, length)) {}
SerializedMessage PongMsg::serialized() const {
  return headOnly<PongMessageProto>(type, from);
}

FindnodeMsg::FindnodeMsg(std::string from) : Message(FindnodePacket, std::move(from)) {}
FindnodeMsg::FindnodeMsg(const Envelope& envelope) : Message(envelope) {
  if (parsed()) noteFault(readEmptyBody(envelope));
}

FindnodeMsg::FindnodeMsg(const unsigned char* data, int length) : FindnodeMsg(readEnvelope(data, length)) {}
SerializedMessage FindnodeMsg::serialized() const {
  return headOnly<FindnodeMessageProto>(type, from);
}

NeighborsMsg::NeighborsMsg(std::string from, std::vector<std::string> neighbors)
    : Message(NeighborsPacket, std::move(from)), neighbors(std::move(neighbors)) {}

NeighborsMsg::NeighborsMsg(const Envelope& envelope) : Message(envelope) {
  if (parsed()) noteFault(readNeighbors(envelope, neighbors));
  // A list that breaks off at its third entry yields no neighbours at all, rather than the first
  // two.
  if (!parsed()) neighbors.clear();
}

NeighborsMsg::NeighborsMsg(const unsigned char* data, int length)
    : NeighborsMsg(readEnvelope(data, length)) {}

SerializedMessage NeighborsMsg::serialized() const {
  NeighborsMessageProto proto;
  setHead(proto, type, from);
  for (const std::string& text : neighbors) proto.add_neighbors(text);
  return serializeProto(proto);
}

}  // namespace p2p
}  // namespace dev
