/*
 * Moves a transaction between its members and its protobuf form, either through a TransactionProto
 * or by writing the wire bytes straight into a buffer. Both ways leave out hash and signature when
 * withSeal is false. The direct way needs encodedSize() first, with the same withSeal, because
 * encodeTo() is given no end of buffer.
 */
#include "core/Transaction.h"

#include "core/protoWire.h"

namespace dev {
namespace core {

Transaction::Transaction(const utils::bytes<64>& data) : data(data) {}

Transaction::Transaction(const TransactionProto& proto) {
  timestamp = proto.timestamp();
  bool fits = wire::readFixed(proto.publickey(), publicKey);
  // The &= does not short-circuit, so the later fields are still read after one that does not fit.
  fits &= wire::readFixed(proto.hash(), hash);
  fits &= wire::readFixed(proto.signature(), signature);
  fits &= wire::readFixed(proto.data(), data);
  malformed = !fits;
}

Transaction::Transaction(const ItemFields& fields, const utils::bytes<64>& data)
    : BlockbodyMeta(fields), data(data) {}

std::unique_ptr<TransactionProto> Transaction::toProto(const bool& withSeal) const {
  auto proto = std::make_unique<TransactionProto>();
  proto->set_timestamp(timestamp);
  proto->set_publickey(publicKey.toRaw());
  if (withSeal) {
    proto->set_hash(hash.toRaw());
    proto->set_signature(signature.toRaw());
  }
  proto->set_data(data.toRaw());
  return proto;
}

std::size_t Transaction::encodedSize(bool withSeal) const {
  std::size_t size = wire::uintFieldSize(timestamp) + wire::bytesFieldSize(publicKey.size) +
                     wire::bytesFieldSize(data.size);
  // The seal adds 100 bytes: tag and length take 2 for each field, the hash 32 and the signature
  // 64.
  if (withSeal) size += wire::bytesFieldSize(hash.size) + wire::bytesFieldSize(signature.size);
  return size;
}

// Fields go out in ascending number; a field added here must be added to encodedSize() too.
char* Transaction::encodeTo(char* out, bool withSeal) const {
  out = wire::putUintField(out, 1, timestamp);
  out = wire::putBytesField(out, 2, publicKey.data(), publicKey.size);
  if (withSeal) {
    out = wire::putBytesField(out, 3, hash.data(), hash.size);
    out = wire::putBytesField(out, 4, signature.data(), signature.size);
  }
  return wire::putBytesField(out, 5, data.data(), data.size);
}

std::string Transaction::toProtoString(const bool& withSeal) const {
  std::string out(encodedSize(withSeal), '\0');
  encodeTo(&out[0], withSeal);
  return out;
}

Json::Value Transaction::toJson() const {
  Json::Value json = BlockbodyMeta::toJson();
  json["data"] = data.toString(false);
  return json;
}

}  // namespace core
}  // namespace dev
