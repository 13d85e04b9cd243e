// Blockheader: a block's position (height = slot, index = place in the
// chain), proposer, parent link, extra-data text, time and the proposer's
// seal over the block hash. Shared between a block and the messages that
// announce it.
//
// A header read from protobuf whose fixed-width field has another length is
// malformed: wellFormed() is false and its block's seal never verifies.
//
// Threads: the setters are for the block's builder, before the header is
// shared; afterwards it is only read, from any thread. extraData is
// replaced as a whole, never changed in place. Copyable (a copy shares the
// extra-data text).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <json/value.h>

#include "proto/class.pb.h"
#include "utils/bytes.h"

namespace dev {
namespace core {

class Blockheader {
 public:
  // Parent hash, hash and signature zero; timestamp now; empty extra data.
  Blockheader(uint64_t height, uint64_t index, const utils::bytes<64>& proposerPubKey);
  // Fields 1 to 8; a fixed-width field of another length leaves it zero and
  // makes the header malformed.
  explicit Blockheader(const BlockheaderProto& proto);

  uint64_t getHeight() const { return height; }
  uint64_t getIndex() const { return index; }
  const utils::bytes<64>& getProposerPubKey() const { return proposerPubKey; }
  const utils::bytes<32>& getParentHash() const { return parentHash; }
  const utils::bytes<32>& getHash() const { return hash; }
  const utils::bytes<64>& getSignature() const { return signature; }
  const std::string& getExtraData() const { return *extraData; }
  uint64_t getTimestamp() const { return timestamp; }

  void setParentHash(const utils::bytes<32>& value) { parentHash = value; }
  void setHash(const utils::bytes<32>& value) { hash = value; }
  void setSignature(const utils::bytes<64>& value) { signature = value; }
  void setTimestamp(uint64_t value) { timestamp = value; }
  // Replaces the extra-data text with a new shared copy of `text`.
  void setExtraData(const std::string& text);
  // The same, taking the text over without a copy.
  void setExtraData(std::string&& text);

  // A new message (fields 1-4, 7, 8; with the seal also 5 and 6).
  std::unique_ptr<BlockheaderProto> toProto(const bool& withSeal) const;
  // "height", "index", "timestamp" as numbers; keys, hashes and signature as
  // "0x" hex; "extraData" as the text held.
  Json::Value toJson() const;

  // False when read from protobuf with a fixed-width field of another length.
  bool wellFormed() const { return !malformed; }

  // The exact size and bytes of toProto(withSeal) serialised, written at
  // `out`; returns the end of what was written.
  std::size_t encodedSize(bool withSeal) const;
  char* encodeTo(char* out, bool withSeal) const;

 private:
  uint64_t height;
  uint64_t index;
  utils::bytes<64> proposerPubKey;
  utils::bytes<32> parentHash;
  utils::bytes<32> hash;
  utils::bytes<64> signature;
  std::shared_ptr<const std::string> extraData;
  uint64_t timestamp;
  bool malformed = false;
};

}  // namespace core
}  // namespace dev
