// DataDirChain: the blockchain facade opened on a node data directory the
// way the node opens it (its genesis.json, the key in its keystore as the
// node key, LevelDB), but with a clock that stands where the caller puts it
// and no detached threads. The long-chain writer stores its blocks through
// it; the long-chain benchmarks time the engine's rebuilds on it.
//
// The facade's two channels get consumers of their own, so that a round
// signal or a height to propose never blocks the caller.
//
// Threads: built, used and destroyed by one thread (the channel consumers
// run on their own). The directory's database may be open in one process
// at a time (LevelDB's lock). Neither copyable nor movable.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include <boost/filesystem/path.hpp>

#include "core/Block.h"
#include "core/Blockchain.h"
#include "core/Clock.h"
#include "core/SyncStatus.h"
#include "crypto/KeyFace.h"

namespace bench {

// A clock that stands at a time the caller sets. Waits return at once: the
// engine runs no detached threads here, so nothing waits on it.
class StandingClock : public dev::core::Clock {
 public:
  explicit StandingClock(int64_t nanoseconds) : now(nanoseconds) {}
  int64_t nowNanoseconds() const override { return now.load(); }
  void sleepUntil(int64_t /*deadline*/) const override {}
  void sleepFor(int64_t /*duration*/) const override {}
  void set(int64_t nanoseconds) { now.store(nanoseconds); }

 private:
  std::atomic<int64_t> now;
};

class DataDirChain {
 public:
  // Reads dataDir/genesis.json (FATAL on a refused file, as the node does),
  // loads or makes the key in dataDir/keystore, opens the databases; the
  // clock stands at the beginning of `slot` and the status is `state`.
  // Database errors escape (DatabaseError).
  DataDirChain(const boost::filesystem::path& dataDir, uint64_t slot, dev::core::SyncState state);
  ~DataDirChain();
  DataDirChain(const DataDirChain&) = delete;
  DataDirChain& operator=(const DataDirChain&) = delete;

  // Moves the clock to the beginning of `slot` and lets the engine count it.
  void atSlot(uint64_t slot);

  dev::core::Blockchain& chain() { return *blockchain; }
  const dev::crypto::KeyFace& key() const { return *nodeKey; }
  const std::shared_ptr<dev::core::Block>& genesis() const { return genesisBlock; }
  int32_t blockTime() const { return slotLength; }

 private:
  // Pops the channel until it is closed.
  template <class T>
  static void drain(dev::utils::Channel<T>* channel);

  const std::unique_ptr<dev::crypto::KeyFace> nodeKey;
  std::shared_ptr<dev::core::Block> genesisBlock;
  int32_t slotLength = 1;
  std::shared_ptr<StandingClock> clock;
  dev::core::HeightChannel proposeChannel;
  dev::core::RoundChannel roundChannel;
  dev::core::SyncStatus status;
  std::atomic<bool> stop{false};
  std::unique_ptr<dev::core::Blockchain> blockchain;
  std::thread proposeDrain;
  std::thread roundDrain;
};

}  // namespace bench
