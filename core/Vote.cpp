/*
 * Converts votes between JSON, protobuf messages and raw wire bytes, and seals fresh ones. The
 * encoding is written in two places: toProto fills a generated message, while encodedSize and
 * encodeTo lay out the same six fields by hand, so a change to one has to be made in the others.
 * Without the seal, fields 3 and 4 (hash and signature) are left out and the rest stay as they
 * were.
 */
#include "core/Vote.h"

#include <utility>

#include "core/jsonText.h"
#include "core/protoWire.h"
#include "utils/Rando.h"
#include "utils/hex.h"

namespace dev {
namespace core {

Vote::Vote(const crypto::KeyFace* key, const std::string& /*text*/) {
  number = utils::removeHexPrefix(utils::rando.generateRandom256BitHexString());
  proof = utils::removeHexPrefix(utils::rando.generateRandom256BitHexString());
  // Last, once number and proof hold their final text, since both are part of the encoded vote.
  seal(key);
}

Vote::Vote(Json::Value json) : BlockbodyMeta(json) {
  // Printed votes carry "0x"; a second pass also drops a doubled prefix.
  if (json.isMember("number"))
    number = utils::removeHexPrefix(utils::removeHexPrefix(jsonText(json["number"])));
  if (json.isMember("proof"))
    proof = utils::removeHexPrefix(utils::removeHexPrefix(jsonText(json["proof"])));
}

Vote::Vote(const VoteProto& proto) {
  fromProto(proto);
}

void Vote::fromProto(const VoteProto& proto) {
  timestamp = proto.timestamp();
  // Joined with &= rather than &&, so a field of the wrong width does not stop the later ones from
  // being read.
  bool fits = wire::readFixed(proto.publickey(), publicKey);
  fits &= wire::readFixed(proto.hash(), hash);
  fits &= wire::readFixed(proto.signature(), signature);
  malformed = !fits;
  number = proto.number();
  proof = proto.proof();
}

Vote::Vote(const ItemFields& fields, std::string number, std::string proof)
    : BlockbodyMeta(fields), number(std::move(number)), proof(std::move(proof)) {}

std::unique_ptr<VoteProto> Vote::toProto(const bool& withSeal) const {
  auto proto = std::make_unique<VoteProto>();
  proto->set_timestamp(timestamp);
  proto->set_publickey(publicKey.toRaw());
  if (withSeal) {
    proto->set_hash(hash.toRaw());
    proto->set_signature(signature.toRaw());
  }
  proto->set_number(number);
  proto->set_proof(proof);
  return proto;
}

// Must agree with encodeTo to the byte: toProtoString allocates exactly this much, and encodeTo is
// given no end to check against.
std::size_t Vote::encodedSize(bool withSeal) const {
  std::size_t size = wire::uintFieldSize(timestamp) + wire::bytesFieldSize(publicKey.size) +
                     wire::bytesFieldSize(number.size()) + wire::bytesFieldSize(proof.size());
  if (withSeal) size += wire::bytesFieldSize(hash.size) + wire::bytesFieldSize(signature.size);
  return size;
}

char* Vote::encodeTo(char* out, bool withSeal) const {
  out = wire::putUintField(out, 1, timestamp);
  out = wire::putBytesField(out, 2, publicKey.data(), publicKey.size);
  if (withSeal) {
    out = wire::putBytesField(out, 3, hash.data(), hash.size);
    out = wire::putBytesField(out, 4, signature.data(), signature.size);
  }
  out = wire::putBytesField(out, 5, number.data(), number.size());
  return wire::putBytesField(out, 6, proof.data(), proof.size());
}

std::string Vote::toProtoString(const bool& withSeal) const {
  std::string out(encodedSize(withSeal), '\0');
  encodeTo(&out[0], withSeal);
  return out;
}

Json::Value Vote::toJson() const {
  Json::Value json = BlockbodyMeta::toJson();
  json["number"] = number;
  json["proof"] = proof;
  return json;
}

// Text order, not numeric order: "10" sorts before "9". For lowercase hex of equal length the two
// agree.
bool Vote::compareLess(const std::shared_ptr<Vote>& a, const std::shared_ptr<Vote>& b) {
  // std::string compares its chars as unsigned char, a proper prefix first.
  return a->number < b->number;
}

}  // namespace core
}  // namespace dev
