/*
 * Hashes, signs and checks a block-body item through the derived class's toProtoString, which thus
 * decides the bytes the seal covers. The stored hash also serves as the item's identity, so two
 * fresh items, both with a zero hash, compare equal until they are sealed.
 */
#include "core/BlockbodyMeta.h"

#include "core/jsonText.h"
#include "utils/hex.h"
#include "utils/timestamp.h"

namespace dev {
namespace core {

BlockbodyMeta::BlockbodyMeta() : timestamp(utils::nowSecondTimestamp()) {}

BlockbodyMeta::BlockbodyMeta(Json::Value json) : timestamp(0) {
  if (json.isMember("timestamp"))
    timestamp = utils::secondTimestampHexStrToUint64(jsonText(json["timestamp"]));
  if (json.isMember("publicKey")) publicKey = utils::bytes<64>(jsonText(json["publicKey"]));
  if (json.isMember("hash")) hash = utils::bytes<32>(jsonText(json["hash"]));
  if (json.isMember("signature")) signature = utils::bytes<64>(jsonText(json["signature"]));
}

BlockbodyMeta::BlockbodyMeta(const ItemFields& fields)
    : timestamp(fields.timestamp),
      publicKey(fields.publicKey),
      hash(fields.hash),
      signature(fields.signature) {}

bool BlockbodyMeta::operator==(const BlockbodyMeta& other) const {
  return hash == other.hash;
}

// Items of one key with the same timestamp are equivalent here even when their hashes differ, so
// an ordered set would keep just one of them.
bool BlockbodyMeta::operator<(const BlockbodyMeta& other) const {
  if (publicKey != other.publicKey) return publicKey < other.publicKey;
  return timestamp < other.timestamp;
}

Json::Value BlockbodyMeta::toJson() const {
  Json::Value json(Json::objectValue);
  json["timestamp"] = utils::uint64ToHex(timestamp, false);
  json["publicKey"] = publicKey.toString(true);
  json["hash"] = hash.toString(true);
  json["signature"] = signature.toString(true);
  return json;
}

std::string BlockbodyMeta::toJsonString() const {
  return compactJson(toJson());
}

utils::bytes<32> BlockbodyMeta::calculateHash(const crypto::KeyFace* key) const {
  return key->hash(toProtoString(false));
}

void BlockbodyMeta::seal(const crypto::KeyFace* key) {
  // The public key is part of the hashed form, so it is set before the hash.
  publicKey = key->getPublicKey();
  hash = calculateHash(key);
  signature = key->sign(hash);
}

bool BlockbodyMeta::verifySeal(const crypto::KeyFace* key) const {
  if (malformed) return false;
  // This binds the fields to the hash; the signature below covers only the hash.
  if (calculateHash(key) != hash) return false;
  return key->verifyExternal(signature, hash, publicKey);
}

}  // namespace core
}  // namespace dev
