// Block: a header and three lists of sealed items (votes, transactions,
// punishments). Its protobuf form is what the block store keeps and peers
// exchange; its hash is the SHA-256 of that form with the header's hash and
// signature left out and every item whole, seal included, in list order.
//
// Built from protobuf (peer messages, stored bytes), as the genesis block,
// or by the proposer (default construction, setHeader, the lists, seal).
// wellFormed() is false when stored bytes did not parse or a fixed-width
// field of the header or an item had another length; such a block's seal
// never verifies and it must be treated as absent or refused.
//
// Threads: built and sealed by one thread, then shared read-only; every
// const operation may then run on any thread. Copyable: a copy shares the
// header and the items.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <json/value.h>

#include "core/Blockheader.h"
#include "core/Punish.h"
#include "core/Transaction.h"
#include "core/Vote.h"
#include "crypto/KeyFace.h"
#include "proto/class.pb.h"
#include "utils/bytes.h"

namespace dev {
namespace core {

class Block {
 public:
  using Votes = std::vector<std::shared_ptr<Vote>>;
  using Transactions = std::vector<std::shared_ptr<Transaction>>;
  using Punishes = std::vector<std::shared_ptr<Punish>>;

  // No header and empty lists: the builder sets a header before anything else.
  Block() = default;
  // Empty lists, then fromProto.
  explicit Block(const BlockProto& proto);
  // Parses the bytes as a BlockProto and runs fromProto on whatever was read;
  // bytes that do not parse leave the block not wellFormed().
  explicit Block(const std::string& bytes);

  // A new header from field 1 (an empty one when absent), then each
  // transaction, vote and punishment appended in message order.
  void fromProto(const BlockProto& proto);
  // A new message: the header (its seal only with `withSeal`) and every item
  // sealed, in list order.
  std::unique_ptr<BlockProto> toProto(const bool& withSeal) const;
  // toProto(withSeal) serialised, built in one buffer without the message.
  std::string toProtoString(const bool& withSeal) const;

  // SHA-256 of toProtoString(false); the key is only the hash engine.
  utils::bytes<32> calculateHash(const crypto::KeyFace* key) const;
  // Sets the shared header's hash, then its signature by `key`.
  void seal(const crypto::KeyFace* key) const;
  // False, at the first failure, when the block is not well formed, the
  // hash differs, the header signature does not verify against the proposer
  // key, or a vote, punishment or transaction seal fails. Logs nothing.
  bool verifySeal(const crypto::KeyFace* key) const;
  // The first two parts of verifySeal: the block is well formed and its
  // hash recomputed from its content equals the header's (the content is
  // bound to the hash); the header signature verifies against the proposer
  // key (the items' seals are not checked).
  bool hashMatches(const crypto::KeyFace* key) const;
  bool headerSignatureHolds(const crypto::KeyFace* key) const;
  // Whether every item of that list passes its verifySeal (empty passes).
  bool verifyVotesSeal(const crypto::KeyFace* key) const;
  bool verifyPunishesSeal(const crypto::KeyFace* key) const;
  bool verifyTransactionsSeal(const crypto::KeyFace* key) const;

  // False when the bytes did not parse, or a fixed-width field of the header
  // or of an item had another length, or there is no header.
  bool wellFormed() const;

  // " height: H, index: I, votes count: V, transaction count: T, punish
  // count: P, hash: " and the first 8 hash digits, coloured, for log lines.
  std::string info() const;
  // "header" and the three item lists (JSON null when empty).
  Json::Value toJson() const;

  const std::shared_ptr<Blockheader>& getHeader() const { return header; }
  void setHeader(std::shared_ptr<Blockheader> value) { header = std::move(value); }
  uint64_t getHeight() const { return header->getHeight(); }
  uint64_t getIndex() const { return header->getIndex(); }
  const utils::bytes<64>& getSignature() const { return header->getSignature(); }
  const utils::bytes<64>& getProposerPubKey() const { return header->getProposerPubKey(); }
  const Votes& getVotes() const { return votes; }
  const Transactions& getTransactions() const { return transactions; }
  const Punishes& getPunishes() const { return punishes; }
  // The list becomes a copy of the given one; the items are shared.
  void setVotes(const Votes& list) { votes = list; }
  void setTransactions(const Transactions& list) { transactions = list; }
  void setPunishes(const Punishes& list) { punishes = list; }
  void setVotes(Votes&& list) { votes = std::move(list); }
  void setTransactions(Transactions&& list) { transactions = std::move(list); }
  void setPunishes(Punishes&& list) { punishes = std::move(list); }

 private:
  // The exact size and bytes of toProtoString(withSeal).
  std::size_t encodedSize(bool withSeal) const;
  char* encodeTo(char* out, bool withSeal) const;

  std::shared_ptr<Blockheader> header;
  Votes votes;
  Transactions transactions;
  Punishes punishes;
  // Set when the stored bytes this block was read from did not parse.
  bool unparsed = false;
};

}  // namespace core
}  // namespace dev
