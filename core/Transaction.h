// Transaction: 64 bytes of opaque data that a client submitted over JSON-RPC,
// sealed by the node that received it. Built for local submission (then
// sealed by the caller) or from its protobuf form (peer messages, stored
// blocks); hashing, sealing and seal checks are BlockbodyMeta's.
//
// Threads: built and sealed by one thread, then shared read-only.
// Copyable.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "core/BlockbodyMeta.h"
#include "proto/class.pb.h"
#include "utils/bytes.h"

namespace dev {
namespace core {

class Transaction : public BlockbodyMeta {
 public:
  // A locally submitted transaction: timestamp now, not yet sealed.
  explicit Transaction(const utils::bytes<64>& data);
  // Fields 1 to 5 of the message; a fixed-width field of another length
  // leaves that field zero and makes the item malformed.
  explicit Transaction(const TransactionProto& proto);
  // A decoded transaction: its fields as given.
  Transaction(const ItemFields& fields, const utils::bytes<64>& data);
  ~Transaction() override = default;

  // A new message (fields 1, 2, 5; with the seal also 3 and 4).
  std::unique_ptr<TransactionProto> toProto(const bool& withSeal) const;
  std::string toProtoString(const bool& withSeal) const override;
  // The base's members plus "data": 128 hex digits without "0x".
  Json::Value toJson() const override;

  // The exact size and bytes of toProtoString(withSeal), written at `out`
  // (which must have room for encodedSize); returns the end of what was
  // written. Lets a block encode all its items into one buffer.
  std::size_t encodedSize(bool withSeal) const;
  char* encodeTo(char* out, bool withSeal) const;

  const utils::bytes<64>& getData() const { return data; }

 private:
  utils::bytes<64> data;
};

}  // namespace core
}  // namespace dev
