/*
 * Builds, fills and serialises the header of a block. Values enter through the constructors and
 * setters and leave as a protobuf message, JSON or raw wire bytes. The two binary forms must stay
 * in step: a field added to toProto also has to appear in encodedSize and encodeTo, under the same
 * number and seal condition.
 */
#include "core/Blockheader.h"

#include <utility>

#include "core/protoWire.h"
#include "utils/timestamp.h"

namespace dev {
namespace core {

// Both constructors allocate the extra-data text, even when it is empty, so the methods that
// dereference extraData need no null check.
Blockheader::Blockheader(uint64_t height, uint64_t index, const utils::bytes<64>& proposerPubKey)
    : height(height),
      index(index),
      proposerPubKey(proposerPubKey),
      extraData(std::make_shared<const std::string>()),
      timestamp(utils::nowSecondTimestamp()) {}

Blockheader::Blockheader(const BlockheaderProto& proto)
    : height(proto.height()),
      index(proto.index()),
      extraData(std::make_shared<const std::string>(proto.extradata())),
      timestamp(proto.timestamp()) {
  // The results are joined with &= rather than &&, so a misfit in one field does not stop the
  // later ones from being read.
  bool fits = wire::readFixed(proto.proposerpubkey(), proposerPubKey);
  fits &= wire::readFixed(proto.parenthash(), parentHash);
  fits &= wire::readFixed(proto.hash(), hash);
  fits &= wire::readFixed(proto.signature(), signature);
  malformed = !fits;
}

// Only this header's pointer moves to the new text; copies made earlier keep the old one.
void Blockheader::setExtraData(const std::string& text) {
  extraData = std::make_shared<const std::string>(text);
}

void Blockheader::setExtraData(std::string&& text) {
  extraData = std::make_shared<const std::string>(std::move(text));
}

std::unique_ptr<BlockheaderProto> Blockheader::toProto(const bool& withSeal) const {
  auto proto = std::make_unique<BlockheaderProto>();
  proto->set_height(height);
  proto->set_index(index);
  proto->set_proposerpubkey(proposerPubKey.toRaw());
  proto->set_parenthash(parentHash.toRaw());
  // An unsealed message leaves fields 5 and 6 unset rather than sending zeros.
  if (withSeal) {
    proto->set_hash(hash.toRaw());
    proto->set_signature(signature.toRaw());
  }
  proto->set_extradata(*extraData);
  proto->set_timestamp(timestamp);
  return proto;
}

Json::Value Blockheader::toJson() const {
  Json::Value json(Json::objectValue);
  json["height"] = Json::Value(static_cast<Json::UInt64>(height));
  json["index"] = Json::Value(static_cast<Json::UInt64>(index));
  json["proposerPubKey"] = proposerPubKey.toString(true);
  json["parentHash"] = parentHash.toString(true);
  json["hash"] = hash.toString(true);
  json["signature"] = signature.toString(true);
  json["extraData"] = *extraData;
  json["timestamp"] = Json::Value(static_cast<Json::UInt64>(timestamp));
  return json;
}

// The caller sizes its buffer with this and passes the same withSeal to encodeTo, which has no
// bounds check of its own.
std::size_t Blockheader::encodedSize(bool withSeal) const {
  std::size_t size = wire::uintFieldSize(height) + wire::uintFieldSize(index) +
                     wire::bytesFieldSize(proposerPubKey.size) +
                     wire::bytesFieldSize(parentHash.size) +
                     wire::bytesFieldSize(extraData->size()) + wire::uintFieldSize(timestamp);
  if (withSeal) size += wire::bytesFieldSize(hash.size) + wire::bytesFieldSize(signature.size);
  return size;
}

char* Blockheader::encodeTo(char* out, bool withSeal) const {
  // Fields go out in ascending number, the order in which protobuf writes them; reordering these
  // calls would change the bytes.
  out = wire::putUintField(out, 1, height);
  out = wire::putUintField(out, 2, index);
  out = wire::putBytesField(out, 3, proposerPubKey.data(), proposerPubKey.size);
  out = wire::putBytesField(out, 4, parentHash.data(), parentHash.size);
  if (withSeal) {
    out = wire::putBytesField(out, 5, hash.data(), hash.size);
    out = wire::putBytesField(out, 6, signature.data(), signature.size);
  }
  out = wire::putBytesField(out, 7, extraData->data(), extraData->size());
  return wire::putUintField(out, 8, timestamp);
}

}  // namespace core
}  // namespace dev
