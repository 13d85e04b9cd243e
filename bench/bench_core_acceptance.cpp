// What block acceptance costs on the block thread: storing a block of
// 3,000 transactions whose seals were verified when they were pooled,
// against the same block with items this node has not seen (the first at
// most a tenth of the second); and a refused 1 MB block (3,000 copies of one
// vote) that a peer replays: each copy read from its bytes, as a peer's
// frame is, and handed to acceptance. Its counter `cores_at_3MBps` is the
// share of one core a peer sending it at 3 MB/s takes (target <= 0.1).
// Beside it, a small signed block replayed by a peer through the same
// acceptance: one whose parent the node lacks (an orphan) against one
// refused for good (its proposer is not the height's). And what reading a
// peer's block costs before any check: the largest block a node proposes
// (about 43,000 transactions in 10 MiB), decoded as a peer's frame is,
// beside protobuf's own parse of the same bytes (no objects of the
// system's built); and a frame of the same size listing empty transactions
// (two bytes each), refused from a pass over its bytes.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <time.h>
#include <vector>

#include <benchmark/benchmark.h>
#include <glog/logging.h>

#include "core/blockSpace.h"
#include "core/canonicalDecode.h"
#include "tests/core/ChainHarness.h"
#include "tests/support/TempDir.h"

namespace {

using harness::BlockPtr;
using harness::Chain;

constexpr int kTransactions = 3000;
constexpr int kVoteCopies = 3000;
// A peer's replay rate in the target.
constexpr double kReplayBytesPerSecond = 3e6;

// The proof text length of the replayed vote: the longest a vote may carry.
constexpr std::size_t kProofLength = dev::core::kVoteTextDigits;

double cpuSeconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}
double threadCpuSeconds() {
  return cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
}
double processCpuSeconds() {
  return cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
}

struct Items {
  Items() {
    FLAGS_minloglevel = google::GLOG_FATAL;
    const auto sender = harness::keyNumber(9);
    for (int i = 0; i < kTransactions; ++i)
      transactions.push_back(harness::transactionOf(sender, i + 1));
  }
  harness::KeyPtr proposer = harness::keyNumber(1);
  dev::core::Block::Transactions transactions;
};

Items& items() {
  static Items instance;
  return instance;
}

// A chain whose only proposer is the block's, in the block's slot.
// A block read from its bytes as a peer's is (null when refused).
BlockPtr peerCopy(const std::string& bytes) {
  const char* fault = nullptr;
  return dev::core::decodeBlock(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                fault);
}

// On memory databases, or on LevelDB under `levelDBDir` when given.
std::unique_ptr<Chain> freshChain(const boost::filesystem::path& levelDBDir = {}) {
  const dev::core::Block::Votes genesisVotes{harness::voteOf(items().proposer, "10")};
  auto chain =
      std::make_unique<Chain>(items().proposer, genesisVotes, 8192,
                              static_cast<int64_t>(Chain::G) * harness::kSecond, levelDBDir);
  chain->atSlot(2);
  return chain;
}

BlockPtr blockOn(const Chain& chain) {
  return harness::childOf(chain.genesis, 2, items().proposer, Chain::G + 1,
                          [](dev::core::Block& b) { b.setTransactions(items().transactions); });
}

// A peer's block (`own` false), or the node's own block built from its pool
// (`own`: no checks, stored synced before it is announced, on LevelDB).
void storeBlock(benchmark::State& state, bool pooled, bool own = false) {
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<dev::test::TempDir> dir;
    if (own) dir = std::make_unique<dev::test::TempDir>();
    auto chain = freshChain(own ? dir->path() : boost::filesystem::path());
    if (pooled)
      for (const auto& tx : items().transactions) chain->chain.transactionPool().add(tx);
    // The copy a peer's frame gives: no state shared with the pooled items.
    const auto block =
        own ? blockOn(*chain)
            : std::make_shared<dev::core::Block>(blockOn(*chain)->toProtoString(true));
    state.ResumeTiming();
    if (!chain->chain.storageNewBlock(block, !own)) state.SkipWithError("the block was refused");
    state.PauseTiming();
    chain.reset();
    state.ResumeTiming();
  }
}
void BM_StoreBlockItemsPooled(benchmark::State& state) {
  storeBlock(state, true);
}
void BM_StoreBlockItemsNew(benchmark::State& state) {
  storeBlock(state, false);
}
void BM_StoreOwnBlock(benchmark::State& state) {
  storeBlock(state, true, true);
}

// The replayed block: its proposer's height, one vote listed 3,000 times.
void BM_ReplayedRefusedBlock(benchmark::State& state) {
  auto chain = freshChain();
  // A vote of about 300 bytes, so 3,000 copies make a block of about 0.9 MB.
  VoteProto proto = *harness::voteOf(harness::keyNumber(9), "01")->toProto(true);
  proto.set_proof(std::string(kProofLength, 'a'));
  const auto vote = std::make_shared<dev::core::Vote>(proto);
  vote->seal(harness::keyNumber(9).get());
  const dev::core::Block::Votes copies(kVoteCopies, vote);
  const std::string bytes =
      harness::childOf(chain->genesis, 2, items().proposer, Chain::G + 1, [&](dev::core::Block& b) {
        b.setVotes(copies);
      })->toProtoString(true);
  if (chain->chain.storageNewBlock(peerCopy(bytes), true))
    state.SkipWithError("the block was stored");
  const double cpuStart = threadCpuSeconds();
  for (auto _ : state) {
    const auto copy = peerCopy(bytes);
    benchmark::DoNotOptimize(chain->chain.refusedBefore(*copy) ||
                             chain->chain.storageNewBlock(copy, true));
  }
  const double perCopy = (threadCpuSeconds() - cpuStart) /
                         static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  state.SetBytesProcessed(static_cast<int64_t>(bytes.size()) * state.iterations());
  state.counters["block_bytes"] = static_cast<double>(bytes.size());
  // CPU seconds per copy times copies a second at the replay rate.
  state.counters["cores_at_3MBps"] =
      perCopy * kReplayBytesPerSecond / static_cast<double>(bytes.size());
}

// A small block a peer replays, each copy read from its bytes and handed to
// acceptance after a first arrival. Counters: the block's bytes, and the
// CPU per copy of the whole process in microseconds (the consumer's side
// of a missing-parent hand-over included). The chain's clock stands still,
// so no copy after the first arrival signals a missing parent; on the wall
// clock one a second would.
void replaySmallBlock(benchmark::State& state, const std::function<BlockPtr(const Chain&)>& make) {
  auto chain = freshChain();
  const std::string bytes = make(*chain)->toProtoString(true);
  if (chain->chain.storageNewBlock(peerCopy(bytes), true))
    state.SkipWithError("the block was stored");
  const double cpuStart = processCpuSeconds();
  for (auto _ : state) {
    const auto copy = peerCopy(bytes);
    benchmark::DoNotOptimize(chain->chain.storageNewBlock(copy, true));
  }
  const double perCopy = (processCpuSeconds() - cpuStart) /
                         static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  state.counters["block_bytes"] = static_cast<double>(bytes.size());
  state.counters["process_cpu_us"] = perCopy * 1e6;
}

// One vote makes the small blocks about 420 bytes, near the 445 of the
// replayed orphan measured on a node.
dev::core::Block::Votes smallBlockVotes() {
  return {harness::voteOf(harness::keyNumber(9), "01")};
}

void BM_ReplayedOrphanBlock(benchmark::State& state) {
  replaySmallBlock(state, [](const Chain& chain) {
    const BlockPtr parent = harness::childOf(chain.genesis, 2, items().proposer, Chain::G + 1);
    return harness::childOf(parent, 3, items().proposer, Chain::G + 2,
                            [](dev::core::Block& b) { b.setVotes(smallBlockVotes()); });
  });
}

void BM_ReplayedRefusedSmallBlock(benchmark::State& state) {
  replaySmallBlock(state, [](const Chain& chain) {
    return harness::childOf(chain.genesis, 2, harness::keyNumber(3), Chain::G + 1,
                            [](dev::core::Block& b) { b.setVotes(smallBlockVotes()); });
  });
}

// The largest block a node proposes: transactions up to the proposal's
// byte limit, their fields filled (decoding checks no seal).
std::string largestHonestBlock() {
  auto block = std::make_shared<dev::core::Block>();
  block->setHeader(
      std::make_shared<dev::core::Blockheader>(100, 99, harness::keyNumber(1)->getPublicKey()));
  block->getHeader()->setExtraData(std::string(64, 'e'));
  dev::core::ItemFields fields;
  fields.timestamp = 1700000000;
  fields.publicKey = harness::keyNumber(2)->getPublicKey();
  dev::core::Block::Transactions transactions;
  std::size_t size = block->toProtoString(true).size();
  for (uint32_t i = 0;; ++i) {
    dev::utils::bytes<64> data;
    std::memcpy(data.data(), &i, sizeof i);
    auto item = std::make_shared<dev::core::Transaction>(fields, data);
    const std::size_t entry = item->encodedSize(true) + 3;
    if (size + entry > dev::core::kMaxProposedBlockBytes) break;
    size += entry;
    transactions.push_back(std::move(item));
  }
  block->setTransactions(std::move(transactions));
  return block->toProtoString(true);
}

void reportBytes(benchmark::State& state, const std::string& bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(bytes.size()) * state.iterations());
  state.counters["block_bytes"] = static_cast<double>(bytes.size());
}

void BM_DecodeLargestHonestBlock(benchmark::State& state) {
  const std::string bytes = largestHonestBlock();
  for (auto _ : state) {
    const BlockPtr block = peerCopy(bytes);
    if (!block) state.SkipWithError("refused");
    benchmark::DoNotOptimize(block.get());
  }
  reportBytes(state, bytes);
}

void BM_ProtobufParseLargestHonestBlock(benchmark::State& state) {
  const std::string bytes = largestHonestBlock();
  for (auto _ : state) {
    BlockProto proto;
    if (!proto.ParseFromString(bytes)) state.SkipWithError("no parse");
    benchmark::DoNotOptimize(proto.transactions_size());
  }
  reportBytes(state, bytes);
}

void BM_DecodeFrameOfEmptyItems(benchmark::State& state) {
  BlockProto head;
  head.set_allocated_header(peerCopy(largestHonestBlock())->getHeader()->toProto(true).release());
  std::string bytes = head.SerializeAsString();
  while (bytes.size() + 2 <= dev::core::kMaxProposedBlockBytes) bytes.append("\x1a\x00", 2);
  for (auto _ : state) benchmark::DoNotOptimize(peerCopy(bytes).get());
  reportBytes(state, bytes);
}

BENCHMARK(BM_StoreBlockItemsPooled)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StoreBlockItemsNew)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StoreOwnBlock)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ReplayedRefusedBlock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplayedOrphanBlock)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReplayedRefusedSmallBlock)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeLargestHonestBlock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProtobufParseLargestHonestBlock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeFrameOfEmptyItems)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
