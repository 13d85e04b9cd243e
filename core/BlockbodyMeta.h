// BlockbodyMeta: the common base of the three kinds of signed block-body
// items (Transaction, Vote, Punish). It holds what every item has (creation
// time, the sealing node's public key, the item hash and its signature) and
// does what depends only on that: hashing over the derived class's unsealed
// protobuf form, sealing, seal checks, the common JSON members, equality and
// ordering.
//
// Items are built fresh by the node, from protobuf (peer messages, stored
// blocks) or from JSON (genesis votes). An item read from protobuf whose
// fixed-width field has another length is malformed: wellFormed() is false
// and its seal never verifies, so it is never pooled, stored or passed on.
//
// Threads: an item is built and sealed by one thread, then shared read-only
// by shared ownership; every const operation may then run on any thread.
// Copyable (a plain value), though items travel as shared pointers.
#pragma once

#include <cstdint>
#include <string>

#include <json/value.h>

#include "crypto/KeyFace.h"
#include "utils/bytes.h"

namespace dev {
namespace core {

// The fields every sealed item has, as a decoder read them.
struct ItemFields {
  uint64_t timestamp = 0;
  utils::bytes<64> publicKey;
  utils::bytes<32> hash;
  utils::bytes<64> signature;
};

class BlockbodyMeta {
 public:
  // Timestamp now; public key, hash and signature zero.
  BlockbodyMeta();
  // Reads "timestamp" (hex text), "publicKey", "hash" and "signature" (hex
  // texts) where present; absent members stay zero, the timestamp included.
  // Throws Json::LogicError when a present member is not a string, and
  // std::invalid_argument / std::out_of_range for an unreadable timestamp.
  explicit BlockbodyMeta(Json::Value json);
  // The fields as given (a decoded item).
  explicit BlockbodyMeta(const ItemFields& fields);
  virtual ~BlockbodyMeta() = default;

  // Equal when the hashes are equal, whatever the other fields hold.
  virtual bool operator==(const BlockbodyMeta& other) const;
  // By public key (bytes unsigned, first byte first), then by timestamp.
  virtual bool operator<(const BlockbodyMeta& other) const;

  // "timestamp" (hex, no "0x"), "publicKey", "hash", "signature" ("0x" hex);
  // derived classes add their own members.
  virtual Json::Value toJson() const;
  // toJson() in the compact one-line form, followed by "\n".
  virtual std::string toJsonString() const;
  // The item's protobuf message serialised; with `withSeal` false the hash
  // and signature are left out (the hash input).
  virtual std::string toProtoString(const bool& withSeal) const = 0;

  // SHA-256 of the unsealed protobuf form; the key is only the hash engine.
  utils::bytes<32> calculateHash(const crypto::KeyFace* key) const;
  // Sets the public key to the key's, then the hash, then signs the hash.
  // The timestamp is kept.
  void seal(const crypto::KeyFace* key);
  // False for a malformed item, or when the recomputed hash differs (no
  // signature check then), or when the signature does not verify against
  // the item's own public key. Logs nothing.
  bool verifySeal(const crypto::KeyFace* key) const;

  // False when the item was read from protobuf with a fixed-width field of
  // another length; such an item must be refused wherever it arrives.
  bool wellFormed() const { return !malformed; }

  uint64_t getTimestamp() const { return timestamp; }
  const utils::bytes<64>& getPublicKey() const { return publicKey; }
  const utils::bytes<32>& getHash() const { return hash; }
  const utils::bytes<64>& getSignature() const { return signature; }

 protected:
  uint64_t timestamp;
  utils::bytes<64> publicKey;
  utils::bytes<32> hash;
  utils::bytes<64> signature;
  // Set by the protobuf readers when a fixed-width field had another length.
  bool malformed = false;
};

}  // namespace core
}  // namespace dev
