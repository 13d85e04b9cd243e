// The synchronisation messages: a request that starts from a header (first
// for the peer's chain position, then for the blocks from that header on),
// and the answer with the responder's highest stored block index. Built by
// the host's synchronisation thread and the block fetcher, read by the
// session packet loop and carried by value through the host's channels.
// Values, copyable; see Message.h for threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "p2p/Message.h"

namespace dev {
namespace core {
class Blockheader;
}  // namespace core

namespace p2p {

class RequestSyncMsg : public TCPMessage {
 public:
  // Kind 9, RequestSyncPacket; preRequest true. The header must not be null
  // when the message is serialised.
  RequestSyncMsg(std::string from, std::shared_ptr<core::Blockheader> header);
  // The body of a received message: ttl, the header (required; null when
  // the message does not read) and preRequest (false when absent).
  explicit RequestSyncMsg(const Envelope& envelope);
  // readEnvelope of the bytes, then as above.
  RequestSyncMsg(const unsigned char* data, int length);
  // type, from, ttl, the sealed header and preRequest.
  SerializedMessage serialized() const override;

  const std::shared_ptr<core::Blockheader>& getHeader() const { return header; }
  // True: asks for the chain position; false: for the blocks from the header on.
  bool getPreRequest() const { return preRequest; }
  void setPreRequest(bool value) { preRequest = value; }

 private:
  std::shared_ptr<core::Blockheader> header;
  bool preRequest = true;
};

class ResponseSyncMsg : public TCPMessage {
 public:
  // Kind 10, ResponseSyncPacket.
  ResponseSyncMsg(std::string from, uint64_t ledgerIndex);
  // The body of a received message: the ledger index (0 when absent).
  explicit ResponseSyncMsg(const Envelope& envelope);
  // readEnvelope of the bytes, then as above.
  ResponseSyncMsg(const unsigned char* data, int length);
  // type, from and ledgerIndex; ttl is held, not written.
  SerializedMessage serialized() const override;

  uint64_t getLedgerIndex() const { return ledgerIndex; }

 private:
  uint64_t ledgerIndex = 0;
};

}  // namespace p2p
}  // namespace dev
