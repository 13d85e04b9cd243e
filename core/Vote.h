// Vote: two random 256-bit values, a number and a proof, sealed by the
// voter. The numbers of recorded votes choose the proposers of later rounds
// (compareLess is their sort order); the proof is carried along. Number and
// proof are lowercase hex text without "0x", kept and encoded as text.
//
// Built fresh by the node (random number and proof, sealed at once), from
// the genesis file's JSON (read leniently: "0x" prefixes, any case), or from
// its encoding (stored blocks, and peer messages through canonicalDecode.h,
// which takes only the texts a node makes).
//
// Threads: built and sealed by one thread, then shared read-only.
// Copyable.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "core/BlockbodyMeta.h"
#include "proto/class.pb.h"

namespace dev {
namespace core {

class Vote : public BlockbodyMeta {
 public:
  // Timestamp now, a fresh random number, then a fresh random proof (64 hex
  // digits each, from the process-wide random source), sealed with `key`.
  // `text` takes no part in the vote.
  Vote(const crypto::KeyFace* key, const std::string& text);
  // The base's JSON reader, then "number" and "proof" where present, each
  // lowercased with up to two leading "0x" removed. Throws as the base does,
  // and Json::LogicError when "number" or "proof" is not a string.
  explicit Vote(Json::Value json);
  // fromProto on a default-constructed vote.
  explicit Vote(const VoteProto& proto);
  // A decoded vote: its fields as given.
  Vote(const ItemFields& fields, std::string number, std::string proof);
  ~Vote() override = default;

  // Fields 1 to 6, number and proof exactly as encoded, so that a stored
  // vote reads back as it was hashed. A fixed-width field of another length
  // leaves it zero and makes the vote malformed.
  void fromProto(const VoteProto& proto);
  // A new message (fields 1, 2, 5, 6; with the seal also 3 and 4).
  std::unique_ptr<VoteProto> toProto(const bool& withSeal) const;
  std::string toProtoString(const bool& withSeal) const override;
  // The base's members plus "number" and "proof" as held.
  Json::Value toJson() const override;

  // Whether a's number is below b's as byte strings (a proper prefix first).
  static bool compareLess(const std::shared_ptr<Vote>& a, const std::shared_ptr<Vote>& b);

  // The exact size and bytes of toProtoString(withSeal), written at `out`;
  // returns the end of what was written.
  std::size_t encodedSize(bool withSeal) const;
  char* encodeTo(char* out, bool withSeal) const;

  const std::string& getNumber() const { return number; }
  const std::string& getProof() const { return proof; }

 private:
  std::string number;
  std::string proof;
};

}  // namespace core
}  // namespace dev
