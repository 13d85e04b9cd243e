/*
 * Turns block messages into protobuf bytes and back. On the way in, the base class takes the head
 * from the envelope and the constructor then reads the body; a fault in either leaves the payload
 * null. On the way out, the head is set, the payload's sealed proto is handed to the message, and
 * serializeProto writes the whole. A stored record takes a shorter way: its bytes are copied
 * behind a serialised head, with no block object built.
 */
#include "p2p/BlockMessages.h"

#include <algorithm>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include "core/Block.h"
#include "core/Blockheader.h"
#include "core/canonicalDecode.h"
#include "p2p/readBody.h"
#include "p2p/serializeProto.h"

namespace dev {
namespace p2p {

namespace {

// A header-carrying message: head, then the header in field 3.
template <class Proto>
SerializedMessage withHeader(int type, const std::string& from, const core::Blockheader& header) {
  Proto proto;
  setHead(proto, type, from);
  // The message takes ownership and deletes the header proto itself, so release() must give the
  // pointer up; otherwise it would be freed twice.
  proto.set_allocated_header(header.toProto(true).release());
  return serializeProto(proto);
}

}  // namespace

NewBlockMsg::NewBlockMsg(std::string from, std::shared_ptr<core::Block> block)
    : NewBlockMsg(NewBlockPacket, std::move(from), std::move(block)) {}

// Shared by both block kinds: the type passed in is the one serialized() later writes.
NewBlockMsg::NewBlockMsg(int type, std::string from, std::shared_ptr<core::Block> block)
    : TCPMessage(type, std::move(from)), block(std::move(block)) {}

NewBlockMsg::NewBlockMsg(const Envelope& envelope) : TCPMessage(envelope) {
  // The body is read only behind a good head, and its result is recorded so that parsed() covers
  // both.
  if (parsed()) noteFault(readItemBody(envelope, core::decodeBlock, ttl, block));
  // Tested again because the body may just have failed; whatever was read by then is dropped.
  if (!parsed()) block.reset();
}

// The temporary envelope lives until the delegated constructor returns, so the body can still be
// read from it.
NewBlockMsg::NewBlockMsg(const unsigned char* data, int length)
    : NewBlockMsg(readEnvelope(data, length)) {}

SerializedMessage NewBlockMsg::serialized() const {
  NewBlockMessageProto proto;
  setHead(proto, type, from);
  proto.set_ttl(ttl);
  proto.set_allocated_block(block->toProto(true).release());
  return serializeProto(proto);
}

StoredBlockMsg::StoredBlockMsg(std::string from, std::string record)
    : TCPMessage(NewBlockPacket, std::move(from)), record(std::move(record)) {}

SerializedMessage StoredBlockMsg::serialized() const {
  using google::protobuf::io::CodedOutputStream;
  // The block is the last field, so the head written alone and the record
  // appended as field 4 are the bytes of the whole message written at once.
  NewBlockMessageProto proto;
  setHead(proto, type, from);
  proto.set_ttl(ttl);
  // This call also caches the sizes that SerializeWithCachedSizesToArray uses below, so the proto
  // must not change in between.
  const std::size_t head = proto.ByteSizeLong();
  using google::protobuf::internal::WireFormatLite;
  const uint32_t tag = WireFormatLite::MakeTag(NewBlockMessageProto::kBlockFieldNumber,
                                               WireFormatLite::WIRETYPE_LENGTH_DELIMITED);
  const auto length = static_cast<uint32_t>(record.size());
  // The tag for field 4 takes one byte; a 300-byte record needs a two-byte length, giving head + 1
  // + 2 + 300.
  const std::size_t size = head + CodedOutputStream::VarintSize32(tag) +
                           CodedOutputStream::VarintSize32(length) + record.size();
  // The array deleter is needed because a shared_ptr to a plain element type would otherwise call
  // delete on memory from new[].
  std::shared_ptr<unsigned char> bytes(new unsigned char[size],
                                       std::default_delete<unsigned char[]>());
  unsigned char* at = proto.SerializeWithCachedSizesToArray(bytes.get());
  at = CodedOutputStream::WriteVarint32ToArray(tag, at);
  at = CodedOutputStream::WriteVarint32ToArray(length, at);
  std::copy(record.begin(), record.end(), at);
  return {bytes, static_cast<int>(size)};
}

SyncBlockMsg::SyncBlockMsg(std::string from, std::shared_ptr<core::Block> block)
    : NewBlockMsg(SyncBlockPacket, std::move(from), std::move(block)) {}

// The kind comes with the envelope's head; only the sending constructor names SyncBlockPacket.
SyncBlockMsg::SyncBlockMsg(const Envelope& envelope) : NewBlockMsg(envelope) {}

SyncBlockMsg::SyncBlockMsg(const unsigned char* data, int length) : NewBlockMsg(data, length) {}

BlockInvMsg::BlockInvMsg(std::string from, std::shared_ptr<core::Blockheader> header)
    : TCPMessage(BlockInvPacket, std::move(from)), header(std::move(header)) {}

BlockInvMsg::BlockInvMsg(const Envelope& envelope) : TCPMessage(envelope) {
  if (parsed()) noteFault(readHeaderBody(envelope, header));
  if (!parsed()) header.reset();
}

BlockInvMsg::BlockInvMsg(const unsigned char* data, int length)
    : BlockInvMsg(readEnvelope(data, length)) {}

SerializedMessage BlockInvMsg::serialized() const {
  return withHeader<BlockInvProto>(type, from, *header);
}

GetBlockMsg::GetBlockMsg(std::string from, std::shared_ptr<core::Blockheader> header)
    : TCPMessage(GetBlockPacket, std::move(from)), header(std::move(header)) {}

GetBlockMsg::GetBlockMsg(const Envelope& envelope) : TCPMessage(envelope) {
  if (parsed()) noteFault(readHeaderBody(envelope, header));
  if (!parsed()) header.reset();
}

GetBlockMsg::GetBlockMsg(const unsigned char* data, int length)
    : GetBlockMsg(readEnvelope(data, length)) {}

SerializedMessage GetBlockMsg::serialized() const {
  return withHeader<GetBlockProto>(type, from, *header);
}

}  // namespace p2p
}  // namespace dev
