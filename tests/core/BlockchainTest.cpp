// Block acceptance by the blockchain facade: the order of its checks, the
// line each refusal logs, the missing-parent hand-over, what an accepted
// block does to the pools, the seals it checks once, and the refusals and
// orphans it remembers.

#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "ChainHarness.h"
#include "core/BlockRecord.h"
#include "core/Blockchain.h"
#include "tests/support/CountingKey.h"

namespace {

using harness::BlockPtr;
using harness::Chain;
using harness::childOf;
using harness::keyNumber;

const harness::KeyPtr& k1() {
  static const auto key = keyNumber(1);
  return key;
}
const harness::KeyPtr& k2() {
  static const auto key = keyNumber(2);
  return key;
}
const harness::KeyPtr& k3() {
  static const auto key = keyNumber(3);
  return key;
}
std::string prefix(const harness::KeyPtr& key) {
  return key->getPublicKey().toString(false).substr(0, 5);
}

// This node is k1; round 1 is k1 (height 2) then k2 (height 3), round 2 k1
// (height 4) then k2. The clock stands in slot 3.
struct Case {
  const char* name;
  std::function<void(Chain&)> setup;
  std::function<BlockPtr(Chain&)> block;
  bool accepted;
  google::LogSeverity severity;
  std::string line;  // expected once; empty: no line at all
  std::optional<dev::core::MissingParent> missingParent;
};

const uint64_t G = Chain::G;

BlockPtr unsealed(Chain& c) {
  return childOf(c.genesis, 2, k1(), G + 1);
}

// A vote whose signature is zero: its seal never verifies.
std::shared_ptr<dev::core::Vote> forgedVote() {
  auto proto = *harness::voteOf(keyNumber(9), "01")->toProto(true);
  proto.set_signature(harness::bytes<64>().toRaw());
  return std::make_shared<dev::core::Vote>(proto);
}

std::vector<Case> cases() {
  return {
      {"accepted", nullptr, unsealed, true, google::GLOG_INFO,
       "7 🔗 storage new block height: 2, index: 2", std::nullopt},
      {"already stored",
       [](Chain& c) {
         ASSERT_TRUE(c.chain.storageNewBlock(childOf(c.genesis, 2, k1(), G + 1), true));
       },
       unsealed, false, google::GLOG_INFO, "", std::nullopt},
      {"broken seal", nullptr,
       [](Chain& c) {
         auto block = unsealed(c);
         block->getHeader()->setSignature(harness::bytes<64>());
         return block;
       },
       false, google::GLOG_ERROR, "7 区块Seal验证不通过, height: 2, index: 2", std::nullopt},
      {"field of the wrong width", nullptr,
       [](Chain& c) {
         auto proto = unsealed(c)->toProto(true);
         proto->mutable_header()->set_proposerpubkey("short");
         return std::make_shared<dev::core::Block>(*proto);
       },
       false, google::GLOG_ERROR, "7 区块Seal验证不通过, height: 2", std::nullopt},
      {"height beyond the next slot", nullptr,
       [](Chain& c) { return childOf(c.genesis, 5, k1(), G + 1); }, false, google::GLOG_ERROR,
       "7 Incoming block height 5 is ahead of the current slot 3", std::nullopt},
      {"timestamp more than a slot ahead", nullptr,
       [](Chain& c) { return childOf(c.genesis, 2, k1(), G + 2 * Chain::T + Chain::T + 1); }, false,
       google::GLOG_ERROR, "is more than one slot ahead of the local time", std::nullopt},
      {"parent missing", nullptr,
       [](Chain& c) { return childOf(childOf(c.genesis, 2, k1(), G + 1), 3, k2(), G + 2); }, false,
       google::GLOG_ERROR, "7 Incoimg block's parent is not exist, height: 3, parent hash: ",
       dev::core::MissingParent{2, true}},
      {"parent missing, signed by a key no voter holds", nullptr,
       [](Chain& c) { return childOf(childOf(c.genesis, 2, k1(), G + 1), 3, k3(), G + 2); }, false,
       google::GLOG_ERROR, "7 Incoimg block's parent is not exist, height: 3, parent hash: ",
       dev::core::MissingParent{2, false}},
      {"height not above the parent's (7)", nullptr,
       [](Chain& c) { return childOf(c.genesis, 1, k1(), G + 1); }, false, google::GLOG_ERROR,
       "Incoimg block height 1 is less than parent height 1", std::nullopt},
      {"index not the parent's plus one (6)", nullptr,
       [](Chain& c) {
         return childOf(c.genesis, 2, k1(), G + 1, [](dev::core::Block& b) {
           auto header = std::make_shared<dev::core::Blockheader>(2, 4, b.getProposerPubKey());
           header->setParentHash(b.getHeader()->getParentHash());
           header->setTimestamp(G + 1);
           b.setHeader(header);
         });
       },
       false, google::GLOG_ERROR, "Wrong incoimg block index 4 is wrong, want 2", std::nullopt},
      {"a branch whose rounds cannot be told (4)",
       [](Chain& c) {
         ASSERT_TRUE(
             c.chain.ledger().storageNewBlock(harness::genesisBlock(G + 1, {}, k1().get())));
       },
       [](Chain&) {
         const auto strayRoot = harness::genesisBlock(G + 1, {}, k1().get());
         return childOf(strayRoot, 2, k1(), G + 2);
       },
       false, google::GLOG_ERROR, "Incoming block height 2 is not at this round", std::nullopt},
      {"the next round's first block before its slot begins", nullptr,
       [](Chain& c) { return childOf(c.genesis, 4, k1(), G + 1); }, true, google::GLOG_INFO,
       "storage new block height: 4", std::nullopt},
      {"non-proposer (5)", nullptr, [](Chain& c) { return childOf(c.genesis, 2, k3(), G + 1); },
       false, google::GLOG_ERROR,
       "Incoming block height 2 is proposed by a non-proposer:" + prefix(k3()), std::nullopt},
      {"another proposer's height (5)", nullptr,
       [](Chain& c) { return childOf(c.genesis, 2, k2(), G + 1); }, false, google::GLOG_ERROR,
       "Incoming block height 2 is proposed by an another proposer:" + prefix(k2()), std::nullopt},
      {"synchronising keeps the proposer check",
       [](Chain& c) { ASSERT_TRUE(c.status.beginSynchronising()); },
       [](Chain& c) { return childOf(c.genesis, 2, k3(), G + 1); }, false, google::GLOG_ERROR,
       "Incoming block height 2 is proposed by a non-proposer:" + prefix(k3()), std::nullopt},
      {"an item listed twice", nullptr,
       [](Chain& c) {
         const auto vote = forgedVote();
         return childOf(c.genesis, 2, k1(), G + 1, [&](dev::core::Block& b) {
           b.setVotes({vote, vote});
         });
       },
       false, google::GLOG_ERROR, "7 Incoming block lists an item twice, height: 2", std::nullopt},
      {"a forged item", nullptr,
       [](Chain& c) {
         return childOf(c.genesis, 2, k1(), G + 1,
                        [](dev::core::Block& b) { b.setVotes({forgedVote()}); });
       },
       false, google::GLOG_ERROR, "7 区块Seal验证不通过, height: 2", std::nullopt},
      {"a non-proposer's forged items get the proposer line", nullptr,
       [](Chain& c) {
         const auto vote = forgedVote();
         return childOf(c.genesis, 2, k3(), G + 1, [&](dev::core::Block& b) {
           b.setVotes({vote, vote});
         });
       },
       false, google::GLOG_ERROR,
       "Incoming block height 2 is proposed by a non-proposer:" + prefix(k3()), std::nullopt},
      {"synchronising keeps the future bound",
       [](Chain& c) { ASSERT_TRUE(c.status.beginSynchronising()); },
       [](Chain& c) { return childOf(c.genesis, 9, k3(), G + 1); }, false, google::GLOG_ERROR,
       "Incoming block height 9 is ahead of the current slot 3", std::nullopt},
  };
}

TEST(BlockAcceptance, EachRefusalLogsItsLineAndChangesNothing) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    Chain chain(k1(), {harness::voteOf(k1(), "10"), harness::voteOf(k2(), "20")});
    chain.chain.setLabel(7);
    chain.atSlot(3);
    if (c.setup) c.setup(chain);
    const auto block = c.block(chain);
    const uint64_t heightBefore = chain.chain.ledger().ledgerHeight();
    harness::LogCapture log;
    EXPECT_EQ(chain.chain.storageNewBlock(block, true), c.accepted);
    if (c.line.empty()) {
      EXPECT_EQ(log.lines().size(), 0u);
    } else {
      EXPECT_EQ(log.count(c.severity, c.line), 1u);
      EXPECT_EQ(log.countAtLeast(google::GLOG_ERROR), c.accepted ? 0u : 1u);
    }
    EXPECT_EQ(chain.chain.ledger().blockExist(block->getHeader()->getHash()),
              c.accepted || c.line.empty());
    if (!c.accepted) {
      EXPECT_EQ(chain.chain.ledger().ledgerHeight(), heightBefore);
    }
    if (c.missingParent) {
      ASSERT_TRUE(chain.missing.waitFor(1));
      EXPECT_EQ(chain.missing.values(), std::vector<dev::core::MissingParent>{*c.missingParent});
    } else {
      EXPECT_TRUE(chain.missing.values().empty());
    }
  }
}

TEST(BlockAcceptance, APeerBlockRemovesExactlyItsItemsFromThePools) {
  Chain chain(k1(), {harness::voteOf(k1(), "10")});
  chain.atSlot(2);
  const auto sender = keyNumber(9);
  const auto a = harness::transactionOf(sender, 1), b = harness::transactionOf(sender, 2),
             c = harness::transactionOf(sender, 3);
  const auto v1 = harness::voteOf(sender, "01"), v2 = harness::voteOf(keyNumber(8), "02");
  auto& txs = chain.chain.transactionPool();
  auto& votes = chain.chain.votePool();
  for (const auto& tx : {a, b, c}) ASSERT_TRUE(txs.add(tx));
  for (const auto& vote : {v1, v2}) ASSERT_TRUE(votes.add(vote));

  const auto block = childOf(chain.genesis, 2, k1(), G + 1, [&](dev::core::Block& blk) {
    blk.setTransactions({a, b});
    blk.setVotes({v1});
  });
  ASSERT_TRUE(chain.chain.storageNewBlock(block, true));
  EXPECT_EQ(txs.size(), 1u);
  EXPECT_TRUE(txs.contains(c->getHash()));
  EXPECT_EQ(votes.size(), 1u);
  EXPECT_TRUE(votes.contains(v2->getHash()));
}

TEST(BlockAcceptance, TheNodesOwnBlockSkipsTheSealCheckAndLeavesThePools) {
  Chain chain(k1(), {harness::voteOf(k1(), "10")});
  chain.atSlot(2);
  const auto pooled = harness::transactionOf(keyNumber(9), 1);
  const auto carried = harness::transactionOf(keyNumber(9), 2);
  ASSERT_TRUE(chain.chain.transactionPool().add(pooled));
  const auto block = childOf(chain.genesis, 2, k1(), G + 1,
                             [&](dev::core::Block& blk) { blk.setTransactions({carried}); });
  block->getHeader()->setSignature(harness::bytes<64>());  // no seal check for own blocks
  EXPECT_TRUE(chain.chain.storageNewBlock(block, false));
  EXPECT_EQ(chain.chain.transactionPool().size(), 1u);
  EXPECT_TRUE(chain.chain.transactionPool().contains(pooled->getHash()));
}

// This node is k1 checking seals with a key that counts its work; the
// clock stands in slot 3 as above.
struct Counted {
  std::shared_ptr<dev::test::CountingKey> key =
      std::make_shared<dev::test::CountingKey>(keyNumber(1));
  Chain chain{key, {harness::voteOf(k1(), "10"), harness::voteOf(k2(), "20")}};
  Counted() { chain.atSlot(3); }
};

TEST(BlockAcceptance, ItemsVerifiedOnceAreNotVerifiedAgainInABlock) {
  Counted c;
  const auto sender = keyNumber(9);
  const auto a = harness::transactionOf(sender, 1), b = harness::transactionOf(sender, 2);
  const auto vote = harness::voteOf(sender, "01");
  for (const auto& tx : {a, b}) ASSERT_TRUE(c.chain.chain.transactionPool().add(tx));
  ASSERT_TRUE(c.chain.chain.votePool().add(vote));
  c.key->reset();
  const auto pooled = childOf(c.chain.genesis, 2, k1(), G + 1, [&](dev::core::Block& blk) {
    blk.setTransactions({a, b});
    blk.setVotes({vote});
  });
  ASSERT_TRUE(c.chain.chain.storageNewBlock(pooled, true));
  EXPECT_EQ(c.key->verifications, 1) << "only the header seal";

  // An item first seen in a block is verified there, and not in a rival.
  const auto fresh = harness::transactionOf(sender, 3);
  const auto carry = [&](const char* extra) {
    return childOf(pooled, 3, k2(), G + 2, [&](dev::core::Block& blk) {
      blk.getHeader()->setExtraData(extra);
      blk.setTransactions({fresh});
    });
  };
  c.key->reset();
  ASSERT_TRUE(c.chain.chain.storageNewBlock(carry("first"), true));
  EXPECT_EQ(c.key->verifications, 2);
  c.key->reset();
  ASSERT_TRUE(c.chain.chain.storageNewBlock(carry("rival"), true));
  EXPECT_EQ(c.key->verifications, 1);
}

// The transaction thread's batch: its seals are checked ahead of the adds,
// more than one list's worth so that the helpers share them, and the adds
// find them checked. What the pool would refuse without a check (too old,
// carried by the followed branch) is not checked ahead either; a seal that
// fails loses no good transaction.
TEST(TransactionSeals, ABatchIsCheckedAheadOfItsAddsOnlyWhereThePoolWouldCheckIt) {
  Counted c;
  const auto sender = keyNumber(9);
  const auto carried = harness::transactionOf(sender, 1000);
  ASSERT_TRUE(c.chain.chain.storageNewBlock(
      childOf(c.chain.genesis, 2, k1(), G + 1,
              [&](dev::core::Block& blk) { blk.setTransactions({carried}); }),
      true));
  std::vector<std::shared_ptr<dev::core::Transaction>> batch;
  for (uint64_t n = 1; n <= 100; ++n) batch.push_back(harness::transactionOf(sender, n));
  const auto good = batch;
  batch.push_back(carried);
  batch.push_back(harness::transactionOf(sender, 2000, 1));  // too old
  batch.push_back(nullptr);
  c.key->reset();
  c.chain.chain.checkTransactionSeals(batch);
  EXPECT_EQ(c.key->verifications, 100);
  for (const auto& tx : batch) c.chain.chain.addTransaction(tx);
  EXPECT_EQ(c.key->verifications, 100) << "the adds found them checked";
  EXPECT_EQ(c.chain.chain.transactionPool().size(), good.size());

  Counted d;
  std::vector<std::shared_ptr<dev::core::Transaction>> mixed;
  for (uint64_t n = 1; n <= 100; ++n) mixed.push_back(harness::transactionOf(sender, n));
  auto proto = *mixed[10]->toProto(true);
  proto.set_signature(mixed[11]->getSignature().toRaw());
  mixed[10] = std::make_shared<dev::core::Transaction>(proto);
  d.chain.chain.checkTransactionSeals(mixed);
  for (const auto& tx : mixed) d.chain.chain.addTransaction(tx);
  EXPECT_EQ(d.chain.chain.transactionPool().size(), 99u);
  EXPECT_FALSE(d.chain.chain.transactionPool().contains(mixed[10]->getHash()));
}

TEST(BlockAcceptance, AForgeryOfAnItemOnRecordIsRefused) {
  using dev::core::Transaction;
  const auto sender = keyNumber(9);
  const auto original = harness::transactionOf(sender, 1);
  const auto other = harness::transactionOf(sender, 2);
  const std::vector<std::pair<const char*, std::function<void(TransactionProto&)>>> forgeries = {
      {"another valid item's signature",
       [&](auto& p) { p.set_signature(other->getSignature().toRaw()); }},
      {"other data under the same hash and signature",
       [](auto& p) { p.set_data(harness::bytes<64>().toRaw()); }},
      {"another public key", [](auto& p) { p.set_publickey(k2()->getPublicKey().toRaw()); }},
  };
  for (const auto& forgery : forgeries) {
    SCOPED_TRACE(forgery.first);
    Counted c;
    ASSERT_TRUE(c.chain.chain.transactionPool().add(original));
    auto proto = *original->toProto(true);
    forgery.second(proto);
    const auto forged = std::make_shared<Transaction>(proto);
    ASSERT_EQ(forged->getHash(), original->getHash());
    const auto block = childOf(c.chain.genesis, 2, k1(), G + 1,
                               [&](dev::core::Block& blk) { blk.setTransactions({forged}); });
    EXPECT_FALSE(c.chain.chain.storageNewBlock(block, true));
    EXPECT_FALSE(c.chain.chain.ledger().blockExist(block->getHeader()->getHash()));
    // The record still holds the original, which a block may then carry.
    c.key->reset();
    EXPECT_TRUE(c.chain.chain.storageNewBlock(
        childOf(c.chain.genesis, 2, k1(), G + 1,
                [&](dev::core::Block& blk) { blk.setTransactions({original}); }),
        true));
    EXPECT_EQ(c.key->verifications, 1);
  }
}

TEST(BlockAcceptance, AnItemListedTwiceIsRefusedBeforeAnySealIsChecked) {
  Counted c;
  const auto sender = keyNumber(9);
  const auto fresh = harness::transactionOf(sender, 1);
  const auto block = childOf(c.chain.genesis, 2, k1(), G + 1, [&](dev::core::Block& blk) {
    blk.setTransactions({fresh, harness::transactionOf(sender, 2), fresh});
  });
  c.key->reset();
  EXPECT_FALSE(c.chain.chain.storageNewBlock(block, true));
  EXPECT_EQ(c.key->verifications, 1) << "only the header seal";
}

// Blocks refused for a reason no later event changes: each is dropped the
// second time without a hash, a signature check or a line.
TEST(BlockAcceptance, ABlockRefusedForGoodIsDroppedWithoutWorkWhenItComesAgain) {
  const std::vector<std::pair<const char*, std::function<BlockPtr(Chain&)>>> refusals = {
      {"non-proposer", [](Chain& c) { return childOf(c.genesis, 2, k3(), G + 1); }},
      {"height not above the parent's",
       [](Chain& c) { return childOf(c.genesis, 1, k1(), G + 1); }},
      {"signature of another key",
       [](Chain& c) {
         auto block = unsealed(c);
         block->getHeader()->setSignature(k2()->sign(block->getHeader()->getHash()));
         return block;
       }},
      {"an item listed twice",
       [](Chain& c) {
         const auto vote = forgedVote();
         return childOf(c.genesis, 2, k1(), G + 1, [&](dev::core::Block& b) {
           b.setVotes({vote, vote});
         });
       }},
      {"a forged item",
       [](Chain& c) {
         return childOf(c.genesis, 2, k1(), G + 1,
                        [](dev::core::Block& b) { b.setVotes({forgedVote()}); });
       }},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.first);
    Counted c;
    const auto block = refusal.second(c.chain);
    ASSERT_FALSE(c.chain.chain.storageNewBlock(block, true));
    EXPECT_TRUE(c.chain.chain.refusedBefore(*block));
    // A fresh copy, as a peer's replay arrives: nothing cached in the block.
    const auto again = std::make_shared<dev::core::Block>(block->toProtoString(true));
    c.key->reset();
    harness::LogCapture log;
    EXPECT_FALSE(c.chain.chain.storageNewBlock(again, true));
    EXPECT_EQ(c.key->verifications, 0);
    EXPECT_EQ(c.key->hashes, 0);
    EXPECT_TRUE(log.lines().empty());
  }
}

// Refusals that may turn out otherwise: the same block, or the honest block
// whose hash a forgery names, is stored once things have changed.
TEST(BlockAcceptance, ARefusalThatMayChangeIsNotRemembered) {
  struct Case {
    const char* name;
    bool parentLater;  // the parent is stored only after the refusal
    std::function<BlockPtr(Chain&, const BlockPtr&)> first;  // refused; null: the honest block
  };
  const std::vector<Case> cases = {
      {"parent missing, then stored", true, [](Chain&, const BlockPtr&) { return BlockPtr(); }},
      {"ahead of the clock, then due", false,
       [](Chain& c, const BlockPtr&) {
         c.atSlot(1);
         return BlockPtr();
       }},
      {"a copy whose content does not match its hash", false,
       [](Chain&, const BlockPtr& honest) {
         auto proto = honest->toProto(true);
         proto->mutable_header()->set_extradata("changed");
         return std::make_shared<dev::core::Block>(*proto);
       }},
      {"a copy with another signature", false,
       [](Chain&, const BlockPtr& honest) {
         auto copy = std::make_shared<dev::core::Block>(honest->toProtoString(true));
         copy->getHeader()->setSignature(k3()->sign(copy->getHeader()->getHash()));
         return copy;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Counted counted;
    Chain& chain = counted.chain;
    const auto parent = childOf(chain.genesis, 2, k1(), G + 1);
    const auto honest = childOf(parent, 3, k2(), G + 2);
    if (!c.parentLater) {
      ASSERT_TRUE(chain.chain.storageNewBlock(parent, true));
    }
    BlockPtr first = c.first(chain, honest);
    if (!first) first = std::make_shared<dev::core::Block>(honest->toProtoString(true));
    EXPECT_FALSE(chain.chain.storageNewBlock(first, true));
    EXPECT_FALSE(chain.chain.refusedBefore(*honest));
    if (c.parentLater) {
      ASSERT_TRUE(chain.chain.storageNewBlock(parent, true));
    }
    chain.atSlot(3);
    EXPECT_TRUE(chain.chain.storageNewBlock(honest, true));
  }
}

// Orphans: sealed blocks whose parent this node lacks. The parent of the
// orphans here (k1 at height 2) is stored only where a test says so.
struct Orphans : Counted {
  BlockPtr parent = childOf(chain.genesis, 2, k1(), G + 1);
  // The orphan numbered n: k2's block at height 3 on `parent`.
  BlockPtr orphan(std::size_t n = 0) const {
    return childOf(parent, 3, k2(), G + 2, [n](dev::core::Block& b) {
      b.getHeader()->setExtraData("orphan " + std::to_string(n));
    });
  }
  // Hands in a fresh copy, as a peer's replay arrives: nothing cached in it.
  bool send(const BlockPtr& block) {
    return chain.chain.storageNewBlock(
        std::make_shared<dev::core::Block>(block->toProtoString(true)), true);
  }
};

TEST(BlockAcceptance, AReplayedOrphanIsNotVerifiedAgainWhileItsParentIsMissing) {
  Orphans o;
  const auto orphan = o.orphan();
  o.key->reset();
  ASSERT_FALSE(o.send(orphan));
  EXPECT_EQ(o.key->verifications, 1);
  for (int replay = 0; replay < 2; ++replay) {
    SCOPED_TRACE(replay);
    o.key->reset();
    harness::LogCapture log;
    EXPECT_FALSE(o.send(orphan));
    EXPECT_EQ(o.key->verifications, 0);
    EXPECT_EQ(o.key->hashes, 0);
    // Refused as before, with the same line.
    EXPECT_EQ(log.count(google::GLOG_ERROR, "Incoimg block's parent is not exist, height: 3"), 1u);
    EXPECT_EQ(log.lines().size(), 1u);
  }
  EXPECT_FALSE(o.chain.chain.refusedBefore(*orphan));
}

// Its parent stored, a remembered orphan is checked in full: a copy whose
// content does not match the hash it names fails its seal, and the orphan
// itself is taken.
TEST(BlockAcceptance, AReplayedOrphanIsCheckedInFullAndTakenOnceItsParentIsStored) {
  Orphans o;
  const auto orphan = o.orphan();
  ASSERT_FALSE(o.send(orphan));
  ASSERT_TRUE(o.send(o.parent));
  auto forged = orphan->toProto(true);
  forged->mutable_header()->set_extradata("changed");
  {
    harness::LogCapture log;
    EXPECT_FALSE(o.chain.chain.storageNewBlock(std::make_shared<dev::core::Block>(*forged), true));
    EXPECT_EQ(log.count(google::GLOG_ERROR, "区块Seal验证不通过"), 1u);
  }
  o.key->reset();
  EXPECT_TRUE(o.send(orphan));
  EXPECT_EQ(o.key->verifications, 1);
  EXPECT_TRUE(o.chain.chain.ledger().blockExist(orphan->getHeader()->getHash()));
}

// What a refusal tells its caller: whether the block's header seal held
// (checked now, or when a block of its hash was stored), so that the block
// thread looks at the height of such a block only.
TEST(BlockAcceptance, TheOutcomeTellsARefusalWhoseSealHeldFromOneWithout) {
  using dev::core::Acceptance;
  Orphans o;
  const auto fresh = [](const BlockPtr& block) {
    return std::make_shared<dev::core::Block>(block->toProtoString(true));
  };
  const auto forged = [&] {
    auto proto = o.parent->toProto(true);
    proto->mutable_header()->set_extradata("changed");
    return std::make_shared<dev::core::Block>(*proto);
  };
  const auto resigned = [&] {
    auto copy = fresh(o.parent);
    copy->getHeader()->setSignature(k3()->sign(copy->getHeader()->getHash()));
    return copy;
  };
  const auto moved = [&] {
    auto proto = o.parent->toProto(true);
    proto->mutable_header()->set_height(7);
    return std::make_shared<dev::core::Block>(*proto);
  };
  const BlockPtr nonProposer = childOf(o.chain.genesis, 2, k3(), G + 1);
  const std::vector<std::tuple<const char*, BlockPtr, Acceptance>> steps = {
      {"content that does not match its hash", forged(), Acceptance::Unverified},
      {"another key's signature", resigned(), Acceptance::Unverified},
      {"an orphan", o.orphan(), Acceptance::Refused},
      {"the orphan again, its seal not checked", o.orphan(), Acceptance::Unverified},
      {"a non-proposer's block", nonProposer, Acceptance::Refused},
      {"the same again, refused before", nonProposer, Acceptance::Unverified},
      {"the parent", o.parent, Acceptance::Stored},
      {"the parent again", o.parent, Acceptance::StoredBefore},
      {"the parent's hash and signature under another height", moved(), Acceptance::Unverified},
  };
  for (const auto& [name, block, outcome] : steps) {
    SCOPED_TRACE(name);
    EXPECT_EQ(o.chain.chain.acceptNewBlock(fresh(block), true), outcome);
  }
}

// The block fetcher hears of every new orphan's parent, and of a remembered
// orphan's again once a second has passed since the last signal (a
// synchronisation may have ended without the parent meanwhile).
TEST(BlockAcceptance, AReplayedOrphanSignalsItsMissingParentAtMostOnceASecond) {
  Orphans o;
  const auto first = o.orphan(0), second = o.orphan(1);
  ASSERT_FALSE(o.send(first));   // signals
  ASSERT_FALSE(o.send(first));   // within the second: no signal
  ASSERT_FALSE(o.send(second));  // a new orphan: signals
  o.chain.at(10.5);
  ASSERT_FALSE(o.send(first));  // half a second after the last: none
  o.chain.at(11.5);
  ASSERT_FALSE(o.send(first));  // a second after: signals
  // Each push returns once the consumer took it, and the consumer records
  // them in turn: a signal too many would show among these.
  ASSERT_TRUE(o.chain.missing.waitFor(3));
  EXPECT_EQ(o.chain.missing.values(), std::vector<dev::core::MissingParent>(3, {2, true}));
}

TEST(BlockAcceptance, ARecordFullOfOrphansForgetsTheOldest) {
  Orphans o;
  std::vector<BlockPtr> orphans;
  for (std::size_t n = 0; n <= dev::core::kOrphanBlockLimit; ++n) {
    orphans.push_back(o.orphan(n));
    ASSERT_FALSE(o.send(orphans.back()));
  }
  const auto verificationsOf = [&](const BlockPtr& block) {
    o.key->reset();
    EXPECT_FALSE(o.send(block));
    return o.key->verifications.load();
  };
  EXPECT_EQ(verificationsOf(orphans.back()), 0);
  EXPECT_EQ(verificationsOf(orphans[1]), 0);
  EXPECT_EQ(verificationsOf(orphans[0]), 1) << "the oldest is checked again";
}

// One proposer's blocks at one height beyond the two the ledger keeps: the
// variants that peers of this node pass through a chain ending in the
// blocks they send. k1 proposes heights 2 and 4, k2 height 3.
struct Variants : Counted {
  Variants() { chain.atSlot(4); }
  BlockPtr variant(int n) const {
    return childOf(chain.genesis, 2, k1(), G + 1, [n](dev::core::Block& b) {
      b.getHeader()->setExtraData("variant " + std::to_string(n));
    });
  }
  static BlockPtr on(const BlockPtr& parent, const harness::KeyPtr& key, const char* extra) {
    return childOf(parent, parent->getHeight() + 1, key, parent->getHeader()->getTimestamp() + 1,
                   [extra](dev::core::Block& b) { b.getHeader()->setExtraData(extra); });
  }
  // A fresh copy, as a peer's block arrives: nothing cached in it.
  dev::core::Acceptance send(const BlockPtr& block) {
    return chain.chain.acceptNewBlock(
        std::make_shared<dev::core::Block>(block->toProtoString(true)), true);
  }
  std::size_t storedAt(uint64_t height) const {
    return chain.chain.ledger().getHashes(height).size();
  }
};

TEST(BlockAcceptance, AProposerGetsTwoBlocksAHeightAndChildrenOfFurtherOnesPullInAFew) {
  using dev::core::Acceptance;
  Variants v;
  std::vector<BlockPtr> variants;
  for (int n = 0; n < 6; ++n) variants.push_back(v.variant(n));
  EXPECT_EQ(v.send(variants[0]), Acceptance::Stored);
  EXPECT_EQ(v.send(variants[1]), Acceptance::Stored);
  for (int n = 2; n < 6; ++n) EXPECT_EQ(v.send(variants[n]), Acceptance::Refused) << n;
  EXPECT_EQ(v.storedAt(2), 2u);
  v.key->reset();
  EXPECT_EQ(v.send(variants[2]), Acceptance::Unverified);
  EXPECT_EQ(v.key->verifications, 0) << "a variant comes again at no cost";

  // k2's children at height 3 pull in two variants, as many as it may have
  // stored there; a child of a key that does not propose height 3 none.
  const std::vector<BlockPtr> children = {Variants::on(variants[2], k2(), "a"),
                                          Variants::on(variants[3], k2(), "b"),
                                          Variants::on(variants[4], k2(), "c")};
  EXPECT_EQ(v.send(children[0]), Acceptance::Refused);
  EXPECT_EQ(v.send(children[0]), Acceptance::Unverified) << "again: no second charge";
  for (const auto& child : {children[1], children[2]})
    EXPECT_EQ(v.send(child), Acceptance::Refused);
  EXPECT_EQ(v.send(Variants::on(variants[5], k3(), "d")), Acceptance::Refused);
  const struct {
    int variant;
    Acceptance outcome;
  } again[] = {{2, Acceptance::Stored},
               {3, Acceptance::Stored},
               {4, Acceptance::Unverified},
               {5, Acceptance::Unverified}};
  for (const auto& a : again) EXPECT_EQ(v.send(variants[a.variant]), a.outcome) << a.variant;
  EXPECT_EQ(v.send(children[0]), Acceptance::Stored);
  EXPECT_EQ(v.send(children[1]), Acceptance::Stored);
  EXPECT_EQ(v.storedAt(2), 4u);
  EXPECT_EQ(v.storedAt(3), 2u);
}

// Two proposers past their bound, one on the other, and an honest block on
// top: the node that kept other variants still takes the whole branch.
TEST(BlockAcceptance, ABlockOnAChainOfVariantsPullsInTheWholeChain) {
  using dev::core::Acceptance;
  Variants v;
  const auto first = v.variant(0), second = v.variant(1), third = v.variant(2);
  for (const auto& block : {first, second}) ASSERT_EQ(v.send(block), Acceptance::Stored);
  for (const char* extra : {"w0", "w1"})
    ASSERT_EQ(v.send(Variants::on(first, k2(), extra)), Acceptance::Stored);
  ASSERT_EQ(v.send(third), Acceptance::Refused);
  const auto over = Variants::on(third, k2(), "over"), top = Variants::on(over, k1(), "top");
  EXPECT_EQ(v.send(over), Acceptance::Refused);
  EXPECT_EQ(v.send(top), Acceptance::Refused);
  // Brought again from the fork point on, as a synchronisation does: each
  // round of the walk stores one more link.
  EXPECT_EQ(v.send(third), Acceptance::Unverified) << "not wanted yet";
  EXPECT_EQ(v.send(over), Acceptance::Unverified) << "a remembered orphan: its parent is missing";
  for (const auto& block : {third, over, top}) EXPECT_EQ(v.send(block), Acceptance::Stored);
  EXPECT_EQ(v.storedAt(2), 3u);
  EXPECT_EQ(v.storedAt(3), 3u);
}

// The same two links a round later: the lower variant carries a vote and
// the upper one begins round 2, so the round of the top's height reads the
// lower variant's record before that variant is stored.
TEST(BlockAcceptance, AChainOfVariantsAcrossARoundWithVotesIsPulledInToo) {
  using dev::core::Acceptance;
  Variants v;
  const auto parent = v.variant(0);
  ASSERT_EQ(v.send(parent), Acceptance::Stored);
  for (const char* extra : {"w0", "w1"})
    ASSERT_EQ(v.send(Variants::on(parent, k2(), extra)), Acceptance::Stored);
  const auto voted = childOf(parent, 3, k2(), G + 2, [](dev::core::Block& b) {
    b.setVotes({harness::voteOf(keyNumber(8), "30")});
  });
  ASSERT_EQ(v.send(voted), Acceptance::Refused);
  const auto w0 = Variants::on(parent, k2(), "w0");
  for (const char* extra : {"x0", "x1"})
    ASSERT_EQ(v.send(Variants::on(w0, k1(), extra)), Acceptance::Stored);
  const auto over = Variants::on(voted, k1(), "over"), top = Variants::on(over, k2(), "top");
  EXPECT_EQ(v.send(over), Acceptance::Refused);
  EXPECT_EQ(v.send(top), Acceptance::Refused);
  EXPECT_EQ(v.send(voted), Acceptance::Unverified);
  EXPECT_EQ(v.send(over), Acceptance::Unverified);
  for (const auto& block : {voted, over, top}) EXPECT_EQ(v.send(block), Acceptance::Stored);
  EXPECT_EQ(v.storedAt(4), 3u);
  EXPECT_EQ(v.storedAt(5), 1u);
}

}  // namespace
