#include "core/Punish.h"

#include <utility>

#include "core/protoWire.h"

namespace dev {
namespace core {

namespace {
// An evidence entry's own encoding: key (32 bytes) and value (64 bytes).
constexpr std::size_t kEvidenceEntrySize =
    1 + 1 + utils::bytes<32>::size + 1 + 1 + utils::bytes<64>::size;
}  // namespace

Punish::Punish(const utils::bytes<32>& hash1, const utils::bytes<64>& signature1,
               const utils::bytes<32>& hash2, const utils::bytes<64>& signature2)
    : evidence{{hash1, signature1}, {hash2, signature2}} {}

Punish::Punish(const PunishProto& proto) {
  fromProto(proto);
}

Punish::Punish(const ItemFields& fields, uint64_t height, const utils::bytes<64>& suspectPublicKey,
               std::vector<Evidence> evidence)
    : BlockbodyMeta(fields),
      height(height),
      suspectPublicKey(suspectPublicKey),
      evidence(std::move(evidence)) {}

void Punish::fromProto(const PunishProto& proto) {
  timestamp = proto.timestamp();
  bool fits = wire::readFixed(proto.publickey(), publicKey);
  fits &= wire::readFixed(proto.hash(), hash);
  fits &= wire::readFixed(proto.signature(), signature);
  height = proto.height();
  fits &= wire::readFixed(proto.suspectpublickey(), suspectPublicKey);
  evidence.reserve(evidence.size() + proto.evidence_size());
  for (const auto& entry : proto.evidence()) {
    Evidence pair;
    fits &= wire::readFixed(entry.key(), pair.first);
    fits &= wire::readFixed(entry.value(), pair.second);
    evidence.push_back(pair);
  }
  malformed = !fits;
}

std::unique_ptr<PunishProto> Punish::toProto(const bool& withSeal) const {
  auto proto = std::make_unique<PunishProto>();
  proto->set_timestamp(timestamp);
  proto->set_publickey(publicKey.toRaw());
  if (withSeal) {
    proto->set_hash(hash.toRaw());
    proto->set_signature(signature.toRaw());
  }
  proto->set_height(height);
  proto->set_suspectpublickey(suspectPublicKey.toRaw());
  for (const Evidence& pair : evidence) {
    PunishProto_EvidenceProto* entry = proto->add_evidence();
    entry->set_key(pair.first.toRaw());
    entry->set_value(pair.second.toRaw());
  }
  return proto;
}

std::size_t Punish::encodedSize(bool withSeal) const {
  std::size_t size = wire::uintFieldSize(timestamp) + wire::bytesFieldSize(publicKey.size) +
                     wire::uintFieldSize(height) + wire::bytesFieldSize(suspectPublicKey.size) +
                     evidence.size() * wire::messageFieldSize(kEvidenceEntrySize);
  if (withSeal) size += wire::bytesFieldSize(hash.size) + wire::bytesFieldSize(signature.size);
  return size;
}

char* Punish::encodeTo(char* out, bool withSeal) const {
  out = wire::putUintField(out, 1, timestamp);
  out = wire::putBytesField(out, 2, publicKey.data(), publicKey.size);
  if (withSeal) {
    out = wire::putBytesField(out, 3, hash.data(), hash.size);
    out = wire::putBytesField(out, 4, signature.data(), signature.size);
  }
  out = wire::putUintField(out, 5, height);
  out = wire::putBytesField(out, 6, suspectPublicKey.data(), suspectPublicKey.size);
  for (const Evidence& pair : evidence) {
    out = wire::putMessageHead(out, 8, kEvidenceEntrySize);
    out = wire::putBytesField(out, 1, pair.first.data(), pair.first.size);
    out = wire::putBytesField(out, 2, pair.second.data(), pair.second.size);
  }
  return out;
}

std::string Punish::toProtoString(const bool& withSeal) const {
  std::string out(encodedSize(withSeal), '\0');
  encodeTo(&out[0], withSeal);
  return out;
}

Json::Value Punish::toJson() const {
  Json::Value json = BlockbodyMeta::toJson();
  json["height"] = Json::Value(static_cast<Json::UInt64>(height));
  json["suspectPublicKey"] = suspectPublicKey.toString(true);
  Json::Value list(Json::nullValue);
  for (const Evidence& pair : evidence) {
    Json::Value entry(Json::arrayValue);
    entry.append(pair.first.toString(true));
    entry.append(pair.second.toString(true));
    list.append(entry);
  }
  json["evidence"] = list;
  return json;
}

}  // namespace core
}  // namespace dev
