// Test helpers of the ledger, pool, acceptance and consensus tests: keys,
// genesis and child blocks, a captured log, a clock the test moves by hand,
// channel consumers on their own threads, and a Blockchain on a memory
// database driven by that clock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <glog/logging.h>

#include "core/Block.h"
#include "core/Blockchain.h"
#include "core/Blockheader.h"
#include "core/Clock.h"
#include "core/SyncStatus.h"
#include "core/Transaction.h"
#include "core/Vote.h"
#include "crypto/KeyFace.h"
#include "crypto/Keystore.h"
#include "db/DatabaseKind.h"
#include "proto/class.pb.h"
#include "tests/support/LogCapture.h"
#include "utils/Channel.h"
#include "utils/bytes.h"

namespace harness {

using dev::utils::bytes;
using BlockPtr = std::shared_ptr<dev::core::Block>;
using KeyPtr = std::shared_ptr<dev::crypto::KeyFace>;

constexpr int64_t kSecond = 1000000000;
// Items are stamped at the test chains' genesis time by default: the node
// does not pool items older than its item window.
constexpr uint64_t kItemTime = 1700000000;

// A key from a small number (the private key 0x...n, never zero).
inline KeyPtr keyNumber(unsigned n) {
  KeyPtr key(dev::crypto::newKey());
  key->setPrivateKey(bytes<32>(dev::utils::uint64ToHex(n, false)));
  return key;
}

// A vote of `key` with a chosen number text, sealed.
inline std::shared_ptr<dev::core::Vote> voteOf(const KeyPtr& key, const std::string& number,
                                               uint64_t timestamp = kItemTime) {
  VoteProto proto;
  proto.set_timestamp(timestamp);
  proto.set_number(number);
  proto.set_proof("ab");
  proto.set_publickey(bytes<64>().toRaw());
  proto.set_hash(bytes<32>().toRaw());
  proto.set_signature(bytes<64>().toRaw());
  auto vote = std::make_shared<dev::core::Vote>(proto);
  vote->seal(key.get());
  return vote;
}

// A transaction of `key` whose data starts with `n`, sealed.
inline std::shared_ptr<dev::core::Transaction> transactionOf(const KeyPtr& key, uint64_t n,
                                                             uint64_t timestamp = kItemTime) {
  bytes<64> data;
  for (std::size_t i = 0; i < 8; ++i) data[i] = static_cast<uint8_t>(n >> (8 * i));
  auto tx = std::make_shared<dev::core::Transaction>(data);
  TransactionProto proto = *tx->toProto(false);
  proto.set_timestamp(timestamp);
  proto.set_hash(bytes<32>().toRaw());
  proto.set_signature(bytes<64>().toRaw());
  tx = std::make_shared<dev::core::Transaction>(proto);
  tx->seal(key.get());
  return tx;
}

// A genesis block as the genesis file gives it: height 1, index 1, zero
// proposer and signature, the hash taken before the votes are attached.
inline BlockPtr genesisBlock(uint64_t timestamp, const dev::core::Block::Votes& votes,
                             const dev::crypto::KeyFace* hasher) {
  auto header = std::make_shared<dev::core::Blockheader>(1, 1, bytes<64>());
  header->setTimestamp(timestamp);
  header->setExtraData("genesis");
  auto block = std::make_shared<dev::core::Block>();
  block->setHeader(header);
  header->setHash(block->calculateHash(hasher));
  block->setVotes(votes);
  return block;
}

// A child of `parent` proposed by `key` at `height`, sealed; `tweak` may
// change the header or items before sealing.
inline BlockPtr childOf(const BlockPtr& parent, uint64_t height, const KeyPtr& key,
                        uint64_t timestamp,
                        const std::function<void(dev::core::Block&)>& tweak = nullptr) {
  auto header =
      std::make_shared<dev::core::Blockheader>(height, parent->getIndex() + 1, key->getPublicKey());
  header->setParentHash(parent->getHeader()->getHash());
  header->setTimestamp(timestamp);
  header->setExtraData("child " + std::to_string(height) + " " + std::to_string(timestamp));
  auto block = std::make_shared<dev::core::Block>();
  block->setHeader(header);
  if (tweak) tweak(*block);
  block->seal(key.get());
  return block;
}

// Polls `condition` every millisecond until it holds (true) or 30 s pass
// (false).
inline bool eventuallyTrue(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Collects every log line (severity and text) while it lives.
using LogCapture = dev::test::LogCapture;

// A clock that stands still until the test moves it. It keeps the times
// each thread read, so a test sees when a thread of its own looked.
class ManualClock : public dev::core::Clock {
 public:
  explicit ManualClock(int64_t start) : now(start) {}
  int64_t nowNanoseconds() const override {
    std::lock_guard<std::mutex> lock(nowMutex);
    reads[std::this_thread::get_id()].push_back(now);
    return now;
  }
  // The times that thread read, in order.
  std::vector<int64_t> readsBy(std::thread::id thread) const {
    std::lock_guard<std::mutex> lock(nowMutex);
    const auto found = reads.find(thread);
    return found == reads.end() ? std::vector<int64_t>() : found->second;
  }
  void sleepUntil(int64_t deadline) const override {
    std::unique_lock<std::mutex> lock(nowMutex);
    moved.wait(lock, [&] { return now >= deadline; });
  }
  void sleepFor(int64_t duration) const override { sleepUntil(nowNanoseconds() + duration); }
  void set(int64_t value) {
    {
      std::lock_guard<std::mutex> lock(nowMutex);
      now = value;
    }
    moved.notify_all();
  }

 private:
  mutable std::mutex nowMutex;
  mutable std::condition_variable moved;
  int64_t now;
  mutable std::map<std::thread::id, std::vector<int64_t>> reads;
};

// Pops a channel on its own thread, handing each value to `handle` and
// counting them; closes the channel and joins when destroyed.
template <class T>
class Drain {
 public:
  using Channel = dev::utils::Channel<T>;
  explicit Drain(Channel* channel, std::function<void(const T&)> handle = nullptr)
      : channel(channel), handle(std::move(handle)), worker([this] { run(); }) {}
  ~Drain() {
    channel->close();
    worker.join();
  }
  Drain(const Drain&) = delete;
  Drain& operator=(const Drain&) = delete;

  // Waits (at most 30 s) until `n` values have been handled; false on time-out.
  bool waitFor(std::size_t n) {
    std::unique_lock<std::mutex> lock(valuesMutex);
    return handled.wait_for(lock, std::chrono::seconds(30), [&] { return values_.size() >= n; });
  }
  std::vector<T> values() const {
    std::lock_guard<std::mutex> lock(valuesMutex);
    return values_;
  }

 private:
  void run() {
    T value;
    while (channel->pop(value) == boost::fibers::channel_op_status::success) {
      if (handle) handle(value);
      {
        std::lock_guard<std::mutex> lock(valuesMutex);
        values_.push_back(value);
      }
      handled.notify_all();
    }
  }

  Channel* const channel;
  const std::function<void(const T&)> handle;
  mutable std::mutex valuesMutex;
  std::condition_variable handled;
  std::vector<T> values_;
  std::thread worker;  // last: starts once everything else is built
};

// A Blockchain on a memory database (or on LevelDB in a directory the test
// owns) with a manual clock, no detached threads, and consumers of its three
// channels. The genesis time is G and the slot length T seconds.
class Chain {
 public:
  static constexpr uint64_t G = 1700000000;
  static constexpr int32_t T = 5;

  // `levelDBDir` empty: memory databases; otherwise LevelDB databases under
  // it, which outlive the chain and may be reopened by another one.
  Chain(const KeyPtr& nodeKey, const dev::core::Block::Votes& genesisVotes, uint32_t txLimit = 8192,
        int64_t startNs = static_cast<int64_t>(G) * kSecond,
        const boost::filesystem::path& levelDBDir = {})
      : key(nodeKey),
        clock(std::make_shared<ManualClock>(startNs)),
        genesis(genesisBlock(G, genesisVotes, nodeKey.get())),
        chain(genesis, key.get(), txLimit,
              levelDBDir.empty() ? boost::filesystem::path("/nonexistent-h5-test-dir") : levelDBDir,
              levelDBDir.empty() ? dev::db::DatabaseKind::MemoryDB : dev::db::DatabaseKind::LevelDB,
              &proposeChannel, &roundChannel, T, &status, key.get(), &stop,
              dev::core::EngineTiming{clock, false}),
        rounds(&roundChannel),
        missing(&chain.missingParentChannel()) {
    chain.engine().updateSlotClock();
  }

  // Moves the clock to `seconds` after the genesis time and counts slots.
  void at(double seconds) {
    clock->set(static_cast<int64_t>(G) * kSecond + static_cast<int64_t>(seconds * kSecond));
    chain.engine().updateSlotClock();
  }
  // The beginning of slot n.
  void atSlot(uint64_t n) { at(static_cast<double>((n - 1) * T)); }

  KeyPtr key;
  std::shared_ptr<ManualClock> clock;
  BlockPtr genesis;
  dev::core::HeightChannel proposeChannel;
  dev::core::RoundChannel roundChannel;
  dev::core::SyncStatus status{dev::core::SyncState::InStep};
  std::atomic<bool> stop{false};
  dev::core::Blockchain chain;
  Drain<bool> rounds;
  Drain<dev::core::MissingParent> missing;
};

}  // namespace harness
