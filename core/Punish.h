// Punish: evidence against a proposer, the header hashes and signatures of
// blocks stored at one height, sealed by the node that found them. The node
// builds one from two (hash, signature) pairs, sets height and suspect, then
// seals it; one read from protobuf keeps however many entries it carries.
//
// Threads: built, completed and sealed by one thread, then shared read-only.
// Copyable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/BlockbodyMeta.h"
#include "proto/class.pb.h"
#include "utils/bytes.h"

namespace dev {
namespace core {

class Punish : public BlockbodyMeta {
 public:
  // One entry of the evidence: a block's header hash and its signature.
  using Evidence = std::pair<utils::bytes<32>, utils::bytes<64>>;

  // Timestamp now, height 0, suspect zero, evidence the two pairs; unsealed.
  Punish(const utils::bytes<32>& hash1, const utils::bytes<64>& signature1,
         const utils::bytes<32>& hash2, const utils::bytes<64>& signature2);
  // fromProto on a default-constructed punishment.
  explicit Punish(const PunishProto& proto);
  // A decoded punishment: its fields as given.
  Punish(const ItemFields& fields, uint64_t height, const utils::bytes<64>& suspectPublicKey,
         std::vector<Evidence> evidence);
  ~Punish() override = default;

  void setHeight(uint64_t value) { height = value; }
  void setSuspectPublicKey(const utils::bytes<64>& key) { suspectPublicKey = key; }

  // Fields 1 to 6 and each evidence entry in order (field 7 ignored). A
  // fixed-width field of another length leaves it zero and makes the
  // punishment malformed.
  void fromProto(const PunishProto& proto);
  // A new message (fields 1, 2, 5, 6, 8; with the seal also 3 and 4; never 7).
  std::unique_ptr<PunishProto> toProto(const bool& withSeal) const;
  std::string toProtoString(const bool& withSeal) const override;
  // The base's members plus "height" (number), "suspectPublicKey" ("0x" hex)
  // and "evidence" ([hash, signature] pairs, or null when there are none).
  Json::Value toJson() const override;

  // The exact size and bytes of toProtoString(withSeal), written at `out`;
  // returns the end of what was written.
  std::size_t encodedSize(bool withSeal) const;
  char* encodeTo(char* out, bool withSeal) const;

  uint64_t getHeight() const { return height; }
  const utils::bytes<64>& getSuspectPublicKey() const { return suspectPublicKey; }
  const std::vector<Evidence>& getEvidence() const { return evidence; }

 private:
  uint64_t height = 0;
  utils::bytes<64> suspectPublicKey;
  std::vector<Evidence> evidence;
};

}  // namespace core
}  // namespace dev
