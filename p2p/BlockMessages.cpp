#include "p2p/BlockMessages.h"

#include "core/Block.h"
#include "core/Blockheader.h"
#include "p2p/serializeProto.h"

namespace dev {
namespace p2p {

namespace {

// A header-carrying message: head, then the header in field 3.
template <class Proto>
SerializedMessage withHeader(int type, const std::string& from, const core::Blockheader& header) {
  Proto proto;
  setHead(proto, type, from);
  proto.set_allocated_header(header.toProto(true).release());
  return serializeProto(proto);
}

}  // namespace

NewBlockMsg::NewBlockMsg(std::string from, std::shared_ptr<core::Block> block)
    : NewBlockMsg(NewBlockPacket, std::move(from), std::move(block)) {}

NewBlockMsg::NewBlockMsg(int type, std::string from, std::shared_ptr<core::Block> block)
    : TCPMessage(type, std::move(from)), block(std::move(block)) {}

NewBlockMsg::NewBlockMsg(const unsigned char* data, int length) : TCPMessage(data, length) {
  NewBlockMessageProto proto;
  noteParse(parseProto(proto, data, length));
  block = std::make_shared<core::Block>(proto.block());
}

SerializedMessage NewBlockMsg::serialized() const {
  NewBlockMessageProto proto;
  setHead(proto, type, from);
  proto.set_ttl(ttl);
  proto.set_allocated_block(block->toProto(true).release());
  return serializeProto(proto);
}

SyncBlockMsg::SyncBlockMsg(std::string from, std::shared_ptr<core::Block> block)
    : NewBlockMsg(SyncBlockPacket, std::move(from), std::move(block)) {}

SyncBlockMsg::SyncBlockMsg(const unsigned char* data, int length) : NewBlockMsg(data, length) {}

BlockInvMsg::BlockInvMsg(std::string from, std::shared_ptr<core::Blockheader> header)
    : TCPMessage(BlockInvPacket, std::move(from)), header(std::move(header)) {}

BlockInvMsg::BlockInvMsg(const unsigned char* data, int length) : TCPMessage(data, length) {
  BlockInvProto proto;
  noteParse(parseProto(proto, data, length));
  header = std::make_shared<core::Blockheader>(proto.header());
}

SerializedMessage BlockInvMsg::serialized() const {
  return withHeader<BlockInvProto>(type, from, *header);
}

GetBlockMsg::GetBlockMsg(std::string from, std::shared_ptr<core::Blockheader> header)
    : TCPMessage(GetBlockPacket, std::move(from)), header(std::move(header)) {}

GetBlockMsg::GetBlockMsg(const unsigned char* data, int length) : TCPMessage(data, length) {
  GetBlockProto proto;
  noteParse(parseProto(proto, data, length));
  header = std::make_shared<core::Blockheader>(proto.header());
}

SerializedMessage GetBlockMsg::serialized() const {
  return withHeader<GetBlockProto>(type, from, *header);
}

}  // namespace p2p
}  // namespace dev
