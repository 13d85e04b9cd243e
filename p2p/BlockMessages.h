// The TCP messages about blocks: a whole block (NewBlock, and SyncBlock for
// blocks sent during a synchronisation, in the same layout), the
// announcement of a block by its header (BlockInv) and the request for an
// announced block (GetBlock). Built by the host's broadcast threads, the
// client's request and reply threads and the block fetcher; read by the
// session packet loop. Values, copyable (payloads are shared); see Message.h.
//
// The payload must be set (not null) before a message is serialised. A
// received message that does not read (parsed() false) holds none.
#pragma once

#include <memory>
#include <string>

#include "p2p/Message.h"

namespace dev {
namespace core {
class Block;
class Blockheader;
}  // namespace core

namespace p2p {

class NewBlockMsg : public TCPMessage {
 public:
  // Kind 7, NewBlockPacket.
  NewBlockMsg(std::string from, std::shared_ptr<core::Block> block);
  // The body of a received message; its head is the envelope's.
  explicit NewBlockMsg(const Envelope& envelope);
  // readEnvelope of the bytes, then as above.
  NewBlockMsg(const unsigned char* data, int length);
  // type, from, ttl and the block (header and items sealed).
  SerializedMessage serialized() const override;

  const std::shared_ptr<core::Block>& getBlock() const { return block; }

 protected:
  NewBlockMsg(int type, std::string from, std::shared_ptr<core::Block> block);

 private:
  std::shared_ptr<core::Block> block;
};

// A NewBlock written from a block's stored record, its sealed form, without
// reading it: the bytes NewBlockMsg writes for that block, for the replies
// to peers' requests. Sending only: nothing reads as this class.
class StoredBlockMsg : public TCPMessage {
 public:
  // Kind 7, NewBlockPacket; `record` as the ledger stores it (not empty).
  StoredBlockMsg(std::string from, std::string record);
  // type, from, ttl and the record as the block field.
  SerializedMessage serialized() const override;

 private:
  std::string record;
};

// Written and read exactly as NewBlockMsg, with kind 11.
class SyncBlockMsg : public NewBlockMsg {
 public:
  // Kind 11, SyncBlockPacket.
  SyncBlockMsg(std::string from, std::shared_ptr<core::Block> block);
  // The body of a received message; its head is the envelope's.
  explicit SyncBlockMsg(const Envelope& envelope);
  // readEnvelope of the bytes, then as above.
  SyncBlockMsg(const unsigned char* data, int length);
};

class BlockInvMsg : public TCPMessage {
 public:
  // Kind 12, BlockInvPacket.
  BlockInvMsg(std::string from, std::shared_ptr<core::Blockheader> header);
  // The body of a received message; its head is the envelope's.
  explicit BlockInvMsg(const Envelope& envelope);
  // readEnvelope of the bytes, then as above.
  BlockInvMsg(const unsigned char* data, int length);
  // type, from and the sealed header; ttl is held, not written.
  SerializedMessage serialized() const override;

  const std::shared_ptr<core::Blockheader>& getHeader() const { return header; }

 private:
  std::shared_ptr<core::Blockheader> header;
};

class GetBlockMsg : public TCPMessage {
 public:
  // Kind 13, GetBlockPacket.
  GetBlockMsg(std::string from, std::shared_ptr<core::Blockheader> header);
  // The body of a received message; its head is the envelope's.
  explicit GetBlockMsg(const Envelope& envelope);
  // readEnvelope of the bytes, then as above.
  GetBlockMsg(const unsigned char* data, int length);
  // type, from and the sealed header; ttl is held, not written.
  SerializedMessage serialized() const override;

  const std::shared_ptr<core::Blockheader>& getHeader() const { return header; }

 private:
  std::shared_ptr<core::Blockheader> header;
};

}  // namespace p2p
}  // namespace dev
