#include "p2p/SyncMessages.h"

#include "core/Blockheader.h"
#include "p2p/serializeProto.h"

namespace dev {
namespace p2p {

RequestSyncMsg::RequestSyncMsg(std::string from, std::shared_ptr<core::Blockheader> header)
    : TCPMessage(RequestSyncPacket, std::move(from)), header(std::move(header)) {}

RequestSyncMsg::RequestSyncMsg(const unsigned char* data, int length) : TCPMessage(data, length) {
  RequestSyncMessageProto proto;
  noteParse(parseProto(proto, data, length));
  header = std::make_shared<core::Blockheader>(proto.header());
  preRequest = proto.prerequest();
}

SerializedMessage RequestSyncMsg::serialized() const {
  RequestSyncMessageProto proto;
  setHead(proto, type, from);
  proto.set_ttl(ttl);
  proto.set_allocated_header(header->toProto(true).release());
  proto.set_prerequest(preRequest);
  return serializeProto(proto);
}

ResponseSyncMsg::ResponseSyncMsg(std::string from, uint64_t ledgerIndex)
    : TCPMessage(ResponseSyncPacket, std::move(from)), ledgerIndex(ledgerIndex) {}

ResponseSyncMsg::ResponseSyncMsg(const unsigned char* data, int length) : TCPMessage(data, length) {
  ResponseSyncMessageProto proto;
  noteParse(parseProto(proto, data, length));
  ledgerIndex = proto.ledgerindex();
}

SerializedMessage ResponseSyncMsg::serialized() const {
  ResponseSyncMessageProto proto;
  setHead(proto, type, from);
  proto.set_ledgerindex(ledgerIndex);
  return serializeProto(proto);
}

}  // namespace p2p
}  // namespace dev
