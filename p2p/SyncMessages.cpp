/*
 * Turns the two synchronisation messages into protobuf bytes and back. The constructors taking raw
 * bytes delegate to the envelope ones, which read the body only if the envelope itself parsed and
 * pass the outcome to noteFault; serialized fills the head through setHead, then the message's own
 * fields.
 */
#include "p2p/SyncMessages.h"

#include "core/Blockheader.h"
#include "p2p/readBody.h"
#include "p2p/serializeProto.h"

namespace dev {
namespace p2p {

RequestSyncMsg::RequestSyncMsg(std::string from, std::shared_ptr<core::Blockheader> header)
    : TCPMessage(RequestSyncPacket, std::move(from)), header(std::move(header)) {}

RequestSyncMsg::RequestSyncMsg(const Envelope& envelope) : TCPMessage(envelope) {
  if (parsed()) noteFault(readRequestSyncBody(envelope, ttl, header, preRequest));
  // Asked again because the body read may have changed the answer; a header already filled in must
  // not outlive a failed read.
  if (!parsed()) header.reset();
}

RequestSyncMsg::RequestSyncMsg(const unsigned char* data, int length)
    : RequestSyncMsg(readEnvelope(data, length)) {}

SerializedMessage RequestSyncMsg::serialized() const {
  RequestSyncMessageProto proto;
  setHead(proto, type, from);
  proto.set_ttl(ttl);
  // set_allocated_header makes proto the owner, so the smart pointer has to let go or the header
  // would be freed twice.
  proto.set_allocated_header(header->toProto(true).release());
  proto.set_prerequest(preRequest);
  return serializeProto(proto);
}

ResponseSyncMsg::ResponseSyncMsg(std::string from, uint64_t ledgerIndex)
    : TCPMessage(ResponseSyncPacket, std::move(from)), ledgerIndex(ledgerIndex) {}

ResponseSyncMsg::ResponseSyncMsg(const Envelope& envelope) : TCPMessage(envelope) {
  if (parsed()) noteFault(readResponseSyncBody(envelope, ledgerIndex));
}

ResponseSyncMsg::ResponseSyncMsg(const unsigned char* data, int length)
    : ResponseSyncMsg(readEnvelope(data, length)) {}

SerializedMessage ResponseSyncMsg::serialized() const {
  ResponseSyncMessageProto proto;
  setHead(proto, type, from);
  proto.set_ledgerindex(ledgerIndex);
  return serializeProto(proto);
}

}  // namespace p2p
}  // namespace dev
