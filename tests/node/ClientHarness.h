// Test helpers of the client and block fetcher tests: a node under test (a
// Client on a memory database, with a clock the test moves, four peer keys
// as the genesis voters and a known node key), raw peers connected to its
// host that read what it sends, and a wait that lets the test thread's
// fibers (the block fetcher's) run meanwhile.
//
// The test thread is the node's main thread: start_network(false) posts
// the fetcher's fibers on it, so every wait here is fiber-aware.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>

#include "node/Client.h"
#include "p2p/Message.h"
#include "tests/core/ChainHarness.h"
#include "tests/p2p/PeerTestSupport.h"

namespace clienttest {

using harness::BlockPtr;
using harness::KeyPtr;
using namespace std::chrono_literals;

// Long enough for any loopback exchange on a loaded machine.
constexpr std::chrono::milliseconds kPatience = 20s;

// Polls `condition` until it holds or `timeout` passes, giving way to the
// calling thread's fibers between looks; its last verdict.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = kPatience);

// A fresh directory, removed with everything in it when destroyed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const boost::filesystem::path& path() const { return dir; }

 private:
  boost::filesystem::path dir;
};

struct NodeOptions {
  bool http = false;
  std::string httpAddr = "127.0.0.1";
  uint16_t httpPort = 0;
  uint16_t tcpPort = 0;  // 0: a free port
  dev::db::DatabaseKind kind = dev::db::DatabaseKind::MemoryDB;
  bool nodeVotes = false;  // the node key is a genesis voter too
  bool build = true;       // build the Client in the constructor
  bool start = true;       // and call start_network(false)
  // The node runs on the wall clock instead of `clock` (which then moves
  // nothing), from a genesis one slot before its start rather than at G:
  // for benchmarks of paths that compare item stamps with now.
  bool wallClock = false;
  // The block fetcher's durations.
  dev::node::FetcherSettings fetcher;
};

// A Client under test. Genesis time G, slot length T; the clock starts at
// the beginning of slot 2, so the node begins in step.
class Node {
 public:
  static constexpr uint64_t G = 1700000000;
  static constexpr int32_t T = 5;

  explicit Node(NodeOptions options = NodeOptions());
  ~Node();

  // Writes the genesis file and the node key files (also used alone by the
  // start-up tests, before building a Client themselves).
  void prepareFiles();
  // Builds the Client (and starts it when options.start).
  void build();

  dev::core::Blockchain& chain() const { return client->getBlockchain(); }
  dev::core::Ledger& ledger() const { return chain().ledger(); }
  dev::p2p::Host& host() const { return client->getHost(); }
  BlockPtr genesisBlock() const { return ledger().getBlock(1).at(0); }
  // Moves the clock to `seconds` after G and counts the slots begun.
  void at(double seconds);
  // Now, in whole seconds, by the node's clock.
  uint64_t now() const { return clock->nowSeconds(); }
  // The proposer of `height` (2 and above) on a branch whose blocks carry
  // no votes: every round repeats round 1's order (heights 2 to 5, or 6
  // with nodeVotes).
  const KeyPtr& proposerOf(uint64_t height) const {
    return proposers.at((height - 2) % proposers.size());
  }
  std::size_t proposerCount() const { return proposers.size(); }
  // A block at `height` on `parent`, by its proposer (proposerOf).
  BlockPtr blockAt(const BlockPtr& parent, uint64_t height, uint64_t timestamp,
                   const std::string& extra = "") const;

  NodeOptions options;
  TempDir dir;
  std::vector<KeyPtr> proposers;  // round-1 order
  KeyPtr nodeKeyFile;             // the key written into the keystore
  std::shared_ptr<harness::ManualClock> clock;
  std::unique_ptr<dev::crypto::KeyFace> key;  // the key object the client fills
  std::unique_ptr<dev::core::Genesis> genesis;
  uint16_t tcpPort = 0;
  uint16_t udpPort = 0;
  std::shared_ptr<dev::node::Client> client;
};

// A peer on a raw socket with a session on the node's host. A thread of its
// own reads every frame the node sends it; the test takes them by kind.
class Peer {
 public:
  // With a key, the peer's id is that key's public key (a node whose own
  // votes it may send); otherwise a random id. A peer made `held` leaves
  // what the node sends unread until startReading().
  explicit Peer(Node& node, const KeyPtr& key = nullptr, bool held = false);
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Its address text, the `from` of what it sends.
  std::string text() const { return dev::p2p::test::enodeOf(id, ownPort); }
  bool connected() const { return ok; }
  // Starts the reading thread of a held peer.
  void startReading();
  // Frames and sends one message.
  void send(const dev::p2p::MessageInterface& message) const;
  // The payload of the next unread frame of that kind, waiting (fiber-aware)
  // at most `timeout`; none on time-out.
  std::optional<std::string> next(int type, std::chrono::milliseconds timeout = kPatience);
  // How many frames of that kind arrived so far.
  std::size_t count(int type);

  const dev::utils::bytes<64> id;
  const uint16_t ownPort;

 private:
  void readLoop();

  dev::p2p::test::RawPeer socket;
  bool ok = false;
  std::atomic<bool> stop{false};
  std::mutex framesMutex;  // guards frames and read; leaf lock
  std::map<int, std::vector<std::string>> frames;
  std::map<int, std::size_t> read;
  std::thread reader;
};

// The header hash carried by a BlockInv, GetBlock or RequestSync payload,
// or the block hash of a NewBlock / SyncBlock payload.
dev::utils::h256 headerHashOf(int type, const std::string& payload);

}  // namespace clienttest
