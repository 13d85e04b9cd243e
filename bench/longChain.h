// Writing a long valid chain into a node data directory, for the long-chain
// benchmarks: a genesis.json with one voter whose key is the directory's
// node key (the node binary started on the directory is that voter),
// "blockTime" 1, and then one block per slot at heights 2..N+1, each
// proposed by that voter and carrying one fresh vote of it, stored through
// the blockchain facade so that whatever it keeps beside the ledger is
// written too.
//
// Block hashes do not cover the header's signature, so the blocks of a
// batch are built and their votes sealed on several threads, hashed in
// chain order on one, and signed on several again, while the facade stores
// the batch before (it accepts one block at a time).
//
// Called by write_long_chain and bench_core_long_chain on their main
// thread; it starts and joins its own threads.
#pragma once

#include <cstdint>

#include <boost/filesystem/path.hpp>

namespace bench {

// The slot length of the written chains, in seconds.
constexpr int32_t kLongChainBlockTime = 1;

struct LongChainSpec {
  boost::filesystem::path dataDir;  // created when absent; must hold no genesis.json
  uint64_t blocks = 0;              // blocks above the genesis block
  uint64_t genesisTimestamp = 0;    // seconds since the epoch; slot 1 begins then
  unsigned threads = 1;             // threads that seal votes and sign blocks
};

// Every core but two: the storing thread and LevelDB's compaction are the
// bottleneck, and signing threads beside them on every core slow them down.
unsigned defaultSigningThreads();

// Wall-clock seconds of a write.
struct LongChainTimes {
  double total = 0;         // from the start to the last block stored
  double storeWaiting = 0;  // the storing thread waited for signed blocks
};

// Writes the genesis file and the chain. Throws std::runtime_error when the
// directory already holds a genesis file or the facade refuses a block (the
// chain would not be valid), and what opening the databases throws.
LongChainTimes writeLongChain(const LongChainSpec& spec);

}  // namespace bench
