// The client's worker threads, driven through a raw peer's frames and the
// consensus engine's channels: what each stores, pools, asks for and sends.
//
// A "no message" is shown by a later marker: each thread handles its input
// in order and each kind of broadcast leaves through one broadcast thread,
// so the first frame of that kind after the marker was sent is the marker's.
#include <map>
#include <string>

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include "core/Punish.h"
#include "p2p/BlockMessages.h"
#include "p2p/Host.h"
#include "p2p/ItemMessages.h"
#include "proto/message.pb.h"
#include "tests/node/ClientHarness.h"
#include "tests/support/SyncStates.h"

namespace clienttest {
namespace {

using dev::core::SyncState;
using dev::test::driveTo;
constexpr SyncState kSyncBehind = SyncState::Behind;
constexpr SyncState kSyncInStep = SyncState::InStep;
constexpr SyncState kSyncSynchronising = SyncState::Synchronising;
using dev::utils::h256;

h256 hashOf(const BlockPtr& block) {
  return block->getHeader()->getHash();
}

// The hashes of the BlockInv frames up to and including the one for `marker`.
std::vector<h256> announcedUpTo(Peer& peer, const h256& marker) {
  std::vector<h256> hashes;
  while (const auto payload = peer.next(BlockInvPacket)) {
    hashes.push_back(headerHashOf(BlockInvPacket, *payload));
    if (hashes.back() == marker) break;
  }
  return hashes;
}

// The punishment of the next NewPunish frame; none when no frame came.
std::shared_ptr<dev::core::Punish> nextPunish(Peer& peer) {
  const auto payload = peer.next(NewPunishPacket);
  if (!payload) return nullptr;
  const dev::p2p::NewPunishMsg message(reinterpret_cast<const unsigned char*>(payload->data()),
                                       static_cast<int>(payload->size()));
  return message.getPunish();
}

class WorkerThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer.connected());
    node.at(30);  // slot 7: every height of round 1 may arrive
  }

  bool stored(const BlockPtr& block) const { return node.ledger().blockExist(hashOf(block)); }
  // Sends the block and waits until the block thread has stored it.
  void deliver(const BlockPtr& block) {
    peer.send(dev::p2p::NewBlockMsg(peer.text(), block));
    ASSERT_TRUE(eventually([&] { return stored(block); }));
  }
  // A new block on the genesis block, `age` seconds old. The heights take
  // turns (2 to 7, all begun by slot 7), so that no proposer has more than
  // the two blocks a height that a node stores.
  BlockPtr onGenesis(int64_t age, const std::string& extra) {
    EXPECT_LT(made, 12) << "more blocks than the heights hold";
    const uint64_t height = 2 + made++ % 6;
    return node.blockAt(node.genesisBlock(), height, node.now() - age, extra);
  }

  Node node;
  Peer peer{node};
  int made = 0;  // blocks onGenesis made
};

TEST_F(WorkerThreads, BlockThreadStoresValidBlocksAndAnnouncesOnlyFreshOnesInStep) {
  struct Case {
    const char* name;
    int64_t age;  // our clock minus the block's timestamp, in seconds
    SyncState status;
    bool announced;
  };
  const Case cases[] = {
      {"3 s old, in step", 3, kSyncInStep, true},
      {"4 s old, in step", 4, kSyncInStep, false},
      // Let in by the time check (up to a slot ahead): fresh, not aged by a
      // wrapped difference.
      {"1 s in the future, in step", -1, kSyncInStep, true},
      {"fresh while behind", 0, kSyncBehind, false},
      {"fresh while synchronising", 0, kSyncSynchronising, false},
  };
  std::vector<h256> expected;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    driveTo(node.client->getStatus(), c.status);
    const BlockPtr block = onGenesis(c.age, "case " + std::to_string(n++));
    deliver(block);
    // Once this old block is stored, the case's block has been handled
    // (status read and announcement made or not) by the block thread.
    deliver(onGenesis(10, "fence " + std::to_string(n)));
    if (c.announced) expected.push_back(hashOf(block));
  }
  driveTo(node.client->getStatus(), kSyncInStep);
  const BlockPtr marker = onGenesis(0, "marker");
  deliver(marker);
  expected.push_back(hashOf(marker));
  EXPECT_EQ(announcedUpTo(peer, hashOf(marker)), expected);
}

// The block thread tells the host which peer delivered a stored block, so
// that the host never gives that peer's slot to a newcomer.
TEST_F(WorkerThreads, PeerWhoseBlockIsStoredIsMarkedForTheHost) {
  const auto session = node.client->getHost().peerSession(peer.id).lock();
  ASSERT_TRUE(session);
  EXPECT_FALSE(session->deliveredStoredBlock());
  deliver(onGenesis(10, "kept"));
  EXPECT_TRUE(eventually([&] { return session->deliveredStoredBlock(); }));
}

TEST_F(WorkerThreads, RefusedBlockAtAContestedHeightIsPunishedOnceWhilePooled) {
  const BlockPtr first = node.blockAt(node.genesisBlock(), 3, node.now(), "first at 3");
  const BlockPtr second = node.blockAt(node.genesisBlock(), 3, node.now(), "second at 3");
  deliver(first);
  deliver(second);
  auto& pool = node.chain().punishPool();
  ASSERT_EQ(pool.size(), 0u);  // storing a second block punishes nobody

  peer.send(dev::p2p::NewBlockMsg(peer.text(), first));  // refused: stored already
  const auto punish = nextPunish(peer);
  ASSERT_TRUE(punish);
  EXPECT_TRUE(punish->verifySeal(node.key.get()));
  EXPECT_EQ(punish->getPublicKey(), node.nodeKeyFile->getPublicKey());
  EXPECT_EQ(punish->getHeight(), 3u);
  EXPECT_EQ(punish->getSuspectPublicKey(), node.proposerOf(3)->getPublicKey());
  const std::vector<dev::core::Punish::Evidence> evidence = {
      {hashOf(first), first->getSignature()}, {hashOf(second), second->getSignature()}};
  EXPECT_EQ(punish->getEvidence(), evidence);
  EXPECT_TRUE(pool.contains(punish->getHash()));

  // The same evidence again, while its punishment is pooled: nothing new.
  peer.send(dev::p2p::NewBlockMsg(peer.text(), second));
  // A refusal at a height with a single block punishes nobody.
  const BlockPtr lone = node.blockAt(node.genesisBlock(), 4, node.now(), "lone at 4");
  deliver(lone);
  peer.send(dev::p2p::NewBlockMsg(peer.text(), lone));
  // Marker: new evidence at height 5 is punished and broadcast.
  const BlockPtr rival1 = node.blockAt(node.genesisBlock(), 5, node.now(), "rival 1");
  const BlockPtr rival2 = node.blockAt(node.genesisBlock(), 5, node.now(), "rival 2");
  deliver(rival1);
  deliver(rival2);
  peer.send(dev::p2p::NewBlockMsg(peer.text(), rival2));
  const auto next = peer.next(NewPunishPacket);
  ASSERT_TRUE(next);
  const dev::p2p::NewPunishMsg marker(reinterpret_cast<const unsigned char*>(next->data()),
                                      static_cast<int>(next->size()));
  EXPECT_EQ(marker.getPunish()->getHeight(), 5u);
  EXPECT_EQ(pool.size(), 2u);

  // Once the pooled one is gone (taken into a block), the evidence counts again.
  pool.remove(punish->getHash());
  peer.send(dev::p2p::NewBlockMsg(peer.text(), first));
  const auto again = peer.next(NewPunishPacket);
  ASSERT_TRUE(again);
  const dev::p2p::NewPunishMsg renewed(reinterpret_cast<const unsigned char*>(again->data()),
                                       static_cast<int>(again->size()));
  EXPECT_EQ(renewed.getPunish()->getHeight(), 3u);
}

// Two blocks of two proposers at a height (branches whose rounds differ)
// are no evidence; the punishment names the proposer that signed two.
TEST_F(WorkerThreads, APunishmentNamesTheProposerThatSignedTwoBlocksAtTheHeight) {
  // Another key's block at height 3, as a branch of other rounds would
  // have it: stored by the ledger alone, which checks no proposer.
  const BlockPtr otherBranch =
      harness::childOf(node.genesisBlock(), 3, node.proposerOf(2), node.now(),
                       [](dev::core::Block& b) { b.getHeader()->setExtraData("other branch"); });
  ASSERT_TRUE(node.ledger().storageNewBlock(otherBranch));
  const BlockPtr first = node.blockAt(node.genesisBlock(), 3, node.now(), "first at 3");
  deliver(first);
  peer.send(dev::p2p::NewBlockMsg(peer.text(), first));  // refused: no pair of one proposer
  const BlockPtr second = node.blockAt(node.genesisBlock(), 3, node.now(), "second at 3");
  deliver(second);
  peer.send(dev::p2p::NewBlockMsg(peer.text(), second));  // refused: first and second
  const auto punish = nextPunish(peer);
  ASSERT_TRUE(punish);
  EXPECT_EQ(punish->getSuspectPublicKey(), node.proposerOf(3)->getPublicKey());
  const std::vector<dev::core::Punish::Evidence> evidence = {
      {hashOf(first), first->getSignature()}, {hashOf(second), second->getSignature()}};
  EXPECT_EQ(punish->getEvidence(), evidence);
  EXPECT_EQ(node.chain().punishPool().size(), 1u);
}

// Junk naming a contested height sets no punishment check going: only a
// block whose header seal held (here an orphan) makes the block thread look
// at the blocks stored at its height.
TEST_F(WorkerThreads, OnlyARefusedBlockWhoseSealHeldIsCheckedForRivalsAtItsHeight) {
  std::map<uint64_t, BlockPtr> firstAt;
  for (const uint64_t height : {3, 4, 5}) {
    for (const char* which : {"first", "second"}) {
      const BlockPtr block = node.blockAt(node.genesisBlock(), height, node.now(),
                                          std::string(which) + " at " + std::to_string(height));
      deliver(block);
      if (!firstAt.count(height)) firstAt[height] = block;
    }
  }
  const auto copyOf = [](const BlockPtr& block) {
    return std::make_shared<dev::core::Block>(block->toProtoString(true));
  };
  // Content that does not match its hash; another key's signature; a stored
  // block's hash and signature under another height.
  auto changed = node.blockAt(node.genesisBlock(), 3, node.now(), "sealed")->toProto(true);
  changed->mutable_header()->set_extradata("changed after sealing");
  const BlockPtr resigned = node.blockAt(node.genesisBlock(), 4, node.now(), "resigned");
  resigned->getHeader()->setSignature(node.proposerOf(3)->sign(hashOf(resigned)));
  auto moved = firstAt[5]->toProto(true);
  moved->mutable_header()->set_height(3);
  const BlockPtr unsent = node.blockAt(node.genesisBlock(), 2, node.now(), "never sent");
  const BlockPtr orphan = node.blockAt(unsent, 5, node.now(), "orphan at 5");

  for (const BlockPtr& junk : {std::make_shared<dev::core::Block>(*changed), copyOf(resigned),
                               std::make_shared<dev::core::Block>(*moved)})
    peer.send(dev::p2p::NewBlockMsg(peer.text(), junk));
  peer.send(dev::p2p::NewBlockMsg(peer.text(), orphan));
  const auto payload = peer.next(NewPunishPacket);
  ASSERT_TRUE(payload);
  const dev::p2p::NewPunishMsg first(reinterpret_cast<const unsigned char*>(payload->data()),
                                     static_cast<int>(payload->size()));
  EXPECT_EQ(first.getPunish()->getHeight(), 5u);
  EXPECT_EQ(node.chain().punishPool().size(), 1u);
}

// A peer that asks for a large block again and again without reading what
// it is sent gets it once: the request thread answers only while that
// peer's unwritten output is small.
TEST_F(WorkerThreads, APeerThatLeavesItsAnswersUnreadGetsOneOfThem) {
  // Larger than the kernel takes into its socket buffers on the node's
  // side (up to 4 MiB) and the peer's, unread: the answer stays unwritten.
  // Old enough not to be announced: an announcement carries its header, as
  // large as the block, and would reach the held peer too.
  const BlockPtr large = onGenesis(10, std::string(8u << 20, 'x'));
  deliver(large);
  Peer held(node, nullptr, true);
  ASSERT_TRUE(held.connected());
  // More answers would pass the session's send-queue limit and end it.
  constexpr int kRequests = 2;
  for (int n = 0; n < kRequests; ++n)
    held.send(dev::p2p::GetBlockMsg(held.text(), large->getHeader()));
  // Its packet loop hands this block on only once the request thread has
  // taken every request before it, so the last large one has been handled
  // once the request for an unknown block behind it is taken.
  held.send(dev::p2p::GetBlockMsg(held.text(), onGenesis(0, "unknown")->getHeader()));
  const BlockPtr fence = onGenesis(10, "after the requests");
  held.send(dev::p2p::NewBlockMsg(held.text(), fence));
  ASSERT_TRUE(eventually([&] { return stored(fence); }));

  held.startReading();
  // The answer to a later request for the genesis block comes after every
  // answer queued before it; asked again until the way is clear.
  const h256 genesis = hashOf(node.genesisBlock());
  std::size_t answers = 0;
  bool cleared = false;
  for (int ask = 0; !cleared && ask < 100; ++ask) {
    held.send(dev::p2p::GetBlockMsg(held.text(), node.genesisBlock()->getHeader()));
    while (const auto reply = held.next(NewBlockPacket, 500ms)) {
      const h256 hash = headerHashOf(NewBlockPacket, *reply);
      if (hash == genesis) {
        cleared = true;
        break;
      }
      if (hash == hashOf(large)) ++answers;
    }
  }
  ASSERT_TRUE(cleared);
  EXPECT_EQ(answers, 1u);
}

TEST_F(WorkerThreads, AnnouncedBlockIsRequestedFromItsAnnouncerAtMostOnceASecond) {
  Peer other(node);
  ASSERT_TRUE(other.connected());
  const auto announce = [&](Peer& from, const BlockPtr& block) {
    from.send(dev::p2p::BlockInvMsg(from.text(), block->getHeader()));
  };
  const auto requested = [&](Peer& to) -> h256 {
    const auto payload = to.next(GetBlockPacket);
    return payload ? headerHashOf(GetBlockPacket, *payload) : h256();
  };
  const BlockPtr wanted = onGenesis(0, "wanted");
  const auto fence = [&](int n) { return onGenesis(0, "fence " + std::to_string(n)); };

  announce(peer, wanted);
  EXPECT_EQ(requested(peer), hashOf(wanted));

  // A second announcer within the second gets no request: the next request
  // it sees is for the block announced after.
  announce(other, wanted);
  const BlockPtr fence1 = fence(1);
  announce(other, fence1);
  EXPECT_EQ(requested(other), hashOf(fence1));

  node.at(30.5);
  announce(other, wanted);
  const BlockPtr fence2 = fence(2);
  announce(other, fence2);
  EXPECT_EQ(requested(other), hashOf(fence2));

  node.at(31);  // one second after the first request
  announce(other, wanted);
  EXPECT_EQ(requested(other), hashOf(wanted));

  // A stored block is never requested.
  announce(other, node.genesisBlock());
  const BlockPtr fence3 = fence(3);
  announce(other, fence3);
  EXPECT_EQ(requested(other), hashOf(fence3));
  EXPECT_EQ(peer.count(GetBlockPacket), 1u);
}

TEST_F(WorkerThreads, RequestedBlockIsSentOnlyWhenStored) {
  const BlockPtr stored = onGenesis(0, "stored");
  deliver(stored);
  const BlockPtr unknown = onGenesis(0, "unknown");
  peer.send(dev::p2p::GetBlockMsg(peer.text(), unknown->getHeader()));
  peer.send(dev::p2p::GetBlockMsg(peer.text(), stored->getHeader()));
  const auto payload = peer.next(NewBlockPacket);
  ASSERT_TRUE(payload);
  const dev::p2p::NewBlockMsg reply(reinterpret_cast<const unsigned char*>(payload->data()),
                                    static_cast<int>(payload->size()));
  EXPECT_EQ(reply.getBlock()->toProtoString(true), stored->toProtoString(true));
}

TEST_F(WorkerThreads, TransactionsArePooledWhenSealedAndOnlyLocalOnesInTheirSecondBroadcast) {
  struct Case {
    const char* name;
    bool local;
    int64_t age;  // seconds before our clock's second
    bool sealed;
    bool broadcast;
  };
  const Case cases[] = {
      {"local, in its second", true, 0, true, true},
      {"local, a second late", true, 1, true, false},
      {"peer's, in its second", false, 0, true, false},
      {"local, bad seal", true, 0, false, false},
      {"peer's, bad seal", false, 0, false, false},
  };
  const KeyPtr sealer = harness::keyNumber(21);
  auto& pool = node.chain().transactionPool();
  uint64_t n = 0;
  const auto make = [&](int64_t age, bool sealed) {
    auto tx = harness::transactionOf(sealer, ++n, node.now() - age);
    if (sealed) return tx;
    TransactionProto proto = *tx->toProto(true);
    proto.set_timestamp(proto.timestamp() + 1);  // the hash no longer matches
    return std::make_shared<dev::core::Transaction>(proto);
  };
  const auto hand = [&](bool local, const std::shared_ptr<dev::core::Transaction>& tx) {
    if (local) {
      EXPECT_TRUE(node.client->submitTransaction(tx, kPatience));
    } else {
      peer.send(dev::p2p::NewTransactionMsg(peer.text(), tx));
    }
  };
  std::vector<h256> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto tx = make(c.age, c.sealed);
    hand(c.local, tx);
    // From the same source, after it: once pooled, the case was handled.
    const auto fence = make(5, true);
    hand(c.local, fence);
    ASSERT_TRUE(eventually([&] { return pool.contains(fence->getHash()); }));
    EXPECT_EQ(pool.contains(tx->getHash()), c.sealed);
    if (c.broadcast) expected.push_back(tx->getHash());
  }
  const auto marker = make(0, true);
  hand(true, marker);
  expected.push_back(marker->getHash());
  std::vector<h256> broadcast;
  while (const auto payload = peer.next(NewTransactionPacket)) {
    const dev::p2p::NewTransactionMsg message(
        reinterpret_cast<const unsigned char*>(payload->data()), static_cast<int>(payload->size()));
    broadcast.push_back(message.getTransaction()->getHash());
    if (broadcast.back() == marker->getHash()) break;
  }
  EXPECT_EQ(broadcast, expected);
}

TEST_F(WorkerThreads, PeersVotesArePooledOnlyWhenSealedByTheSendersOwnKey) {
  const KeyPtr voter = harness::keyNumber(22);
  Peer maker{node, voter};
  ASSERT_TRUE(maker.connected());
  auto good = harness::voteOf(voter, "0a");
  VoteProto badProto = *harness::voteOf(voter, "0b")->toProto(true);
  badProto.set_number("0c");  // the hash no longer matches
  auto bad = std::make_shared<dev::core::Vote>(badProto);
  // Sealed, but not by the session's node: passed on, or made up.
  auto passedOn = harness::voteOf(harness::keyNumber(23), "00");
  maker.send(dev::p2p::NewVoteMsg(maker.text(), bad));
  peer.send(dev::p2p::NewVoteMsg(peer.text(), good));
  maker.send(dev::p2p::NewVoteMsg(maker.text(), passedOn));
  maker.send(dev::p2p::NewVoteMsg(maker.text(), good));
  EXPECT_TRUE(eventually([&] { return node.chain().votePool().contains(good->getHash()); }));
  EXPECT_FALSE(node.chain().votePool().contains(bad->getHash()));
  EXPECT_FALSE(node.chain().votePool().contains(passedOn->getHash()));
  EXPECT_EQ(node.chain().votePool().size(), 1u);

  const auto punishAt = [&](uint64_t height) {
    auto punish = std::make_shared<dev::core::Punish>(h256(), dev::utils::bytes<64>(), h256(),
                                                      dev::utils::bytes<64>());
    punish->setHeight(height);
    punish->seal(voter.get());
    return punish;
  };
  const auto punish = punishAt(9);
  PunishProto tampered = *punishAt(8)->toProto(true);
  tampered.set_height(10);  // the hash no longer matches
  auto badPunish = std::make_shared<dev::core::Punish>(tampered);
  peer.send(dev::p2p::NewPunishMsg(peer.text(), badPunish));
  peer.send(dev::p2p::NewPunishMsg(peer.text(), punish));
  EXPECT_TRUE(eventually([&] { return node.chain().punishPool().contains(punish->getHash()); }));
  EXPECT_FALSE(node.chain().punishPool().contains(badPunish->getHash()));
  EXPECT_EQ(node.chain().punishPool().size(), 1u);
}

TEST_F(WorkerThreads, VoteThreadVotesOnARoundSignalOnlyInStep) {
  auto& engine = node.chain().engine();
  auto& votes = node.chain().votePool();
  engine.signalNewRound();
  const auto payload = peer.next(NewVotePacket);
  ASSERT_TRUE(payload);
  const dev::p2p::NewVoteMsg message(reinterpret_cast<const unsigned char*>(payload->data()),
                                     static_cast<int>(payload->size()));
  const auto& vote = message.getVote();
  EXPECT_EQ(message.getTtl(), 1u);
  EXPECT_EQ(vote->getPublicKey(), node.nodeKeyFile->getPublicKey());
  EXPECT_TRUE(vote->verifySeal(node.key.get()));
  ASSERT_TRUE(eventually([&] { return votes.contains(vote->getHash()); }));

  // A signal is taken only once the one before it has been handled, so
  // every signal but the last is known to have met the status set for it.
  for (const SyncState status : {kSyncBehind, kSyncSynchronising}) {
    driveTo(node.client->getStatus(), status);
    engine.signalNewRound();
    engine.signalNewRound();
  }
  EXPECT_EQ(votes.size(), 1u);
  EXPECT_EQ(peer.count(NewVotePacket), 1u);
}

TEST(ProposerThread, ProposesStoresAndAnnouncesAtTheNodesHeight) {
  NodeOptions options;
  options.nodeVotes = true;
  Node node(options);
  Peer peer(node);
  ASSERT_TRUE(peer.connected());
  uint64_t height = 2;
  while (node.proposerOf(height) != node.nodeKeyFile) ++height;
  const auto tx = harness::transactionOf(harness::keyNumber(23), 1, node.now());
  ASSERT_TRUE(node.client->submitTransaction(tx, kPatience));
  ASSERT_TRUE(eventually([&] { return node.chain().transactionPool().contains(tx->getHash()); }));

  // The engine's tick in the node's slot hands the height to the proposer thread.
  node.at(static_cast<double>((height - 1) * Node::T));
  node.chain().engine().tick();
  const auto payload = peer.next(BlockInvPacket);
  ASSERT_TRUE(payload);
  const h256 announced = headerHashOf(BlockInvPacket, *payload);
  const auto block = node.ledger().getBlock(announced);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->getHeight(), height);
  EXPECT_EQ(block->getProposerPubKey(), node.nodeKeyFile->getPublicKey());
  ASSERT_EQ(block->getTransactions().size(), 1u);
  EXPECT_EQ(block->getTransactions()[0]->getHash(), tx->getHash());
  EXPECT_EQ(node.chain().transactionPool().size(), 0u);
}

// The threads of this process.
std::size_t threadCount() {
  std::size_t n = 0;
  for (const auto& entry : boost::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++n;
  }
  return n;
}

// Submissions wait in the transaction queue up to its bound; one that finds
// no room in time is refused on the caller's own thread, and nothing waits
// on after the refusal.
TEST(TransactionHandOver, SubmissionsPastTheQueuesBoundAreRefusedAndLeaveNoThreadBehind) {
  NodeOptions options;
  options.start = false;  // no transaction thread takes anything
  Node node(options);
  const std::size_t before = threadCount();
  const auto tx = harness::transactionOf(harness::keyNumber(22), 1, node.now());
  for (std::size_t n = 0; n < dev::node::PeerMessages::kTransactionQueueCapacity; ++n)
    ASSERT_TRUE(node.client->submitTransaction(tx, std::chrono::milliseconds(30))) << n;
  for (int n = 0; n < 3; ++n)
    EXPECT_FALSE(node.client->submitTransaction(tx, std::chrono::milliseconds(30)));
  EXPECT_EQ(threadCount(), before);
}

}  // namespace
}  // namespace clienttest
