// The ledger on LevelDB: storing a chain of blocks of 1,000 transactions
// each (buffered and synced), beside a bare LevelDB write of the same batches (the ledger should
// stay within 1.3 times the bare write); the seal check of such a block on
// its own; lookups by hash, height and index; the headers at the highest
// index; the existence check beside a bare LevelDB key lookup.

#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>
#include <glog/logging.h>

#include "core/Block.h"
#include "core/Blockheader.h"
#include "core/Ledger.h"
#include "core/Transaction.h"
#include "crypto/Keystore.h"
#include "db/LevelDB.h"
#include "utils/hex.h"

namespace {

using dev::core::Block;
using dev::core::Ledger;
using dev::utils::bytes;

constexpr int kTransactionsPerBlock = 1000;
// Blocks stored per timed run; each benchmark stores a fresh chain.
constexpr int kChainLength = 300;

struct Fixture {
  Fixture() : key(dev::crypto::newKey()) {
    key->setPrivateKey(bytes<32>("1"));
    for (int i = 0; i < kTransactionsPerBlock; ++i) {
      bytes<64> data;
      for (int b = 0; b < 8; ++b) data[b] = static_cast<uint8_t>(i >> (8 * b));
      auto tx = std::make_shared<dev::core::Transaction>(data);
      tx->seal(key.get());
      transactions.push_back(tx);
    }
    genesis = makeBlock(nullptr, 1);
    std::shared_ptr<Block> parent = genesis;
    for (int i = 0; i < kChainLength; ++i) {
      chain.push_back(makeBlock(parent, parent->getHeight() + 1));
      parent = chain.back();
    }
  }

  std::shared_ptr<Block> makeBlock(const std::shared_ptr<Block>& parent, uint64_t height) {
    auto header = std::make_shared<dev::core::Blockheader>(
        height, parent ? parent->getIndex() + 1 : 1, key->getPublicKey());
    header->setTimestamp(1700000000 + height);
    header->setExtraData("bench");
    if (parent) header->setParentHash(parent->getHeader()->getHash());
    auto block = std::make_shared<Block>();
    block->setHeader(header);
    if (parent) block->setTransactions(transactions);
    block->seal(key.get());
    return block;
  }

  std::unique_ptr<dev::crypto::KeyFace> key;
  Block::Transactions transactions;
  std::shared_ptr<Block> genesis;
  std::vector<std::shared_ptr<Block>> chain;
};

Fixture& fixture() {
  static Fixture* const instance = new Fixture();
  return *instance;
}

class TempDir {
 public:
  TempDir()
      : path(boost::filesystem::temp_directory_path() /
             boost::filesystem::unique_path("bench-ledger-%%%%%%%%")) {}
  ~TempDir() { boost::filesystem::remove_all(path); }
  const boost::filesystem::path path;
};

std::unique_ptr<dev::db::DatabaseFace> openLevelDB(const boost::filesystem::path& path) {
  return std::make_unique<dev::db::LevelDB>(path, dev::db::LevelDB::defaultReadOptions(),
                                            dev::db::LevelDB::defaultWriteOptions(),
                                            dev::db::LevelDB::defaultDBOptions());
}

// Argument 0: buffered writes, as for peers' blocks; 1: synced writes, as
// for the node's own blocks (the difference per block is what a node pays
// to keep what it signed across a power cut).
void BM_LedgerStorageNewBlock(benchmark::State& state) {
  const Fixture& f = fixture();
  const auto durability =
      state.range(0) == 0 ? dev::db::Durability::Buffered : dev::db::Durability::Synced;
  for (auto _ : state) {
    state.PauseTiming();
    TempDir dir;
    auto ledger = std::make_unique<Ledger>(f.genesis, openLevelDB(dir.path));
    state.ResumeTiming();
    for (const auto& block : f.chain)
      benchmark::DoNotOptimize(ledger->storageNewBlock(block, durability));
    state.PauseTiming();
    ledger.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kChainLength);
}

// The same keys and values the ledger writes, prepared beforehand.
void BM_BareLevelDBWrite(benchmark::State& state) {
  const Fixture& f = fixture();
  struct Batch {
    std::vector<std::pair<std::string, std::string>> records;
  };
  std::vector<Batch> batches;
  for (const auto& block : f.chain) {
    const std::string hash = block->getHeader()->getHash().toString(false);
    batches.push_back({{{"H" + hash, block->toProtoString(true)},
                        {"h" + dev::utils::uint64ToHex(block->getHeight(), false), hash},
                        {"i" + dev::utils::uint64ToHex(block->getIndex(), false), hash},
                        {"LatestHeight", dev::utils::uint64ToHex(block->getHeight(), false)},
                        {"LatestIndex", dev::utils::uint64ToHex(block->getIndex(), false)}}});
  }
  for (auto _ : state) {
    state.PauseTiming();
    TempDir dir;
    auto database = openLevelDB(dir.path);
    state.ResumeTiming();
    for (const auto& batch : batches) {
      auto write = database->createWriteBatch();
      for (const auto& record : batch.records) write->insert(record.first, record.second);
      database->commit(std::move(write));
    }
    state.PauseTiming();
    database.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kChainLength);
}

void BM_BlockVerifySeal(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(f.chain.front()->verifySeal(f.key.get()));
}

class StoredChain {
 public:
  StoredChain() : ledger(fixture().genesis, keep(openLevelDB(dir.path))) {
    for (const auto& block : fixture().chain) ledger.storageNewBlock(block);
  }
  TempDir dir;
  dev::db::DatabaseFace* database = nullptr;  // owned by the ledger
  Ledger ledger;

 private:
  std::unique_ptr<dev::db::DatabaseFace> keep(std::unique_ptr<dev::db::DatabaseFace> opened) {
    database = opened.get();
    return opened;
  }
};

StoredChain& storedChain() {
  static StoredChain* const instance = new StoredChain();
  return *instance;
}

void BM_GetBlockByHash(benchmark::State& state) {
  auto& stored = storedChain();
  const auto& chain = fixture().chain;
  std::size_t i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(
        stored.ledger.getBlock(chain[i++ % chain.size()]->getHeader()->getHash()));
}

void BM_GetBlockByHeight(benchmark::State& state) {
  auto& stored = storedChain();
  uint64_t i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(stored.ledger.getBlock(uint64_t{2} + i++ % kChainLength));
}

void BM_GetBlockByIndex(benchmark::State& state) {
  auto& stored = storedChain();
  uint64_t i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(stored.ledger.getBlockByIndex(2 + i++ % kChainLength));
}

// The headers at the highest index, what the consensus loop reads at each
// look: the floor of an idle node's work per slot.
void BM_GetMaxIndexHeaders(benchmark::State& state) {
  auto& stored = storedChain();
  for (auto _ : state) benchmark::DoNotOptimize(stored.ledger.getMaxIndexHeaders());
}

// The hashes asked for: stored ones (argument 0) or ones never stored
// (argument 1, a changed last byte).
std::vector<bytes<32>> askedHashes(bool stored) {
  std::vector<bytes<32>> hashes;
  for (const auto& block : fixture().chain) {
    bytes<32> hash = block->getHeader()->getHash();
    if (!stored) hash[31] ^= 0xff;
    hashes.push_back(hash);
  }
  return hashes;
}

// Whether a block is stored, as every incoming block and every announcement
// asks it; to be compared with the bare key lookup below (goal: within 1.5
// times).
void BM_BlockExist(benchmark::State& state) {
  auto& stored = storedChain();
  const auto hashes = askedHashes(state.range(0) == 0);
  std::size_t i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(stored.ledger.blockExist(hashes[i++ % hashes.size()]));
}

// The LevelDB backend's own lookup of the same "H" keys, built beforehand.
void BM_BareLevelDBKeyLookup(benchmark::State& state) {
  auto& stored = storedChain();
  std::vector<std::string> keys;
  for (const auto& hash : askedHashes(state.range(0) == 0))
    keys.push_back("H" + hash.toString(false));
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(stored.database->exists(keys[i++ % keys.size()]));
}

BENCHMARK(BM_LedgerStorageNewBlock)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BareLevelDBWrite)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BlockVerifySeal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetBlockByHash)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetBlockByHeight)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetBlockByIndex)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetMaxIndexHeaders)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlockExist)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareLevelDBKeyLookup)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // The storage log line would dominate the measurement.
  FLAGS_minloglevel = google::GLOG_WARNING;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
