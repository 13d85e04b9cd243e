/*
 * Opens a blockchain on a data directory under a clock that moves only when told to. The
 * constructor goes from key to genesis block to clock to facade, since each step feeds the later
 * ones, and then starts two threads that empty the facade's channels. After that, atSlot moves the
 * time by hand, and the destructor closes the channels so that both threads can end.
 */
#include "bench/DataDirChain.h"

#include <boost/filesystem/operations.hpp>

#include "core/Genesis.h"
#include "crypto/Keystore.h"
#include "db/DatabaseKind.h"

namespace bench {

namespace {

constexpr int64_t kNanosecondsPerSecond = 1000000000;
// What the node passes as its block's transaction limit by default
// (--blockTxLimit); the chains written here carry no transactions.
constexpr uint32_t kTransactionLimit = 8192;

// Slots count from 1, which begins at the genesis timestamp itself. With genesis at 1000 s and a
// block time of 3 s, slot 2 begins at 1000 + (2 - 1) * 3 = 1003 s, returned as 1003000000000 ns.
int64_t slotBeginNs(uint64_t genesisTimestamp, int32_t blockTime, uint64_t slot) {
  const uint64_t seconds = genesisTimestamp + (slot - 1) * static_cast<uint64_t>(blockTime);
  return static_cast<int64_t>(seconds) * kNanosecondsPerSecond;
}

}  // namespace

template <class T>
void DataDirChain::drain(dev::utils::Channel<T>* channel) {
  T value;
  while (channel->pop(value) == boost::fibers::channel_op_status::success) {
  }
}

DataDirChain::DataDirChain(const boost::filesystem::path& dataDir, uint64_t slot,
                           dev::core::SyncState state)
    : nodeKey(dev::crypto::newKey()), status(state) {
  const boost::filesystem::path keystoreDir = dataDir / "keystore";
  boost::filesystem::create_directories(keystoreDir);
  const dev::crypto::Keystore keystore(nodeKey.get(), keystoreDir);
  {
    const dev::core::Genesis file(dataDir / "genesis.json", nodeKey.get());
    genesisBlock = file.toGenesisBlock();
    slotLength = file.meta.blockTime;
  }
  const uint64_t genesisTimestamp = genesisBlock->getHeader()->getTimestamp();
  clock = std::make_shared<StandingClock>(slotBeginNs(genesisTimestamp, slotLength, slot));
  // The facade gets raw pointers to this object's channels, status and stop flag. They are
  // declared before it in the class, so they are destroyed after it.
  blockchain = std::make_unique<dev::core::Blockchain>(
      genesisBlock, nodeKey.get(), kTransactionLimit, dataDir, dev::db::DatabaseKind::LevelDB,
      &proposeChannel, &roundChannel, slotLength, &status, nodeKey.get(), &stop,
      dev::core::EngineTiming{clock, false});
  blockchain->engine().updateSlotClock();
  // Started last: a constructor that throws leaves no thread to join.
  proposeDrain = std::thread([this] { drain(&proposeChannel); });
  roundDrain = std::thread([this] { drain(&roundChannel); });
}

DataDirChain::~DataDirChain() {
  stop.store(true);
  // Closing must precede the joins: drain leaves its loop only when pop stops reporting success,
  // so joining an open channel's thread would hang.
  proposeChannel.close();
  roundChannel.close();
  proposeDrain.join();
  roundDrain.join();
}

void DataDirChain::atSlot(uint64_t slot) {
  // The clock is set first because the engine's update reads the slot from it.
  clock->set(slotBeginNs(genesisBlock->getHeader()->getTimestamp(), slotLength, slot));
  blockchain->engine().updateSlotClock();
}

}  // namespace bench
