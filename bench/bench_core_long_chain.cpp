// The consensus engine on a long LevelDB chain (bench/longChain.h: one
// voter, one block per slot, one vote per block), with the clock at the
// slot after the chain's head:
//   CatchUpEnded  the end of a synchronisation (SealEngine::catchUpEnded),
//                 on a facade opened once;
//   StartUp       opening the facade on the data directory and the start
//                 of the consensus loop (beginConsensus), the node's start
//                 without its wait for peers.
// Both should cost the same whatever the chain's length.
//   RoundRebuild  opening the facade on the directory without its "rounds"
//                 database and the rebuild of the head's round record (of
//                 every block), which grows with the chain by its time per
//                 block alone (the rebuild holds constant memory); the
//                 directory's rounds database is removed before each
//                 iteration and written again by it.
//
// Without arguments the chain is a fresh one of kDefaultBlocks written into
// a temporary directory (so that `make bench` needs nothing prepared);
// `--chain=DIR`, repeatable, times data directories written by
// write_long_chain instead (scripts/bench-long-chain.py passes them). The
// other arguments are Google Benchmark's.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>
#include <glog/logging.h>

#include "bench/DataDirChain.h"
#include "bench/longChain.h"
#include "db/DatabasePaths.h"

namespace {

using bench::DataDirChain;

// The chain of a run without --chain: long enough that a cost growing
// with the chain shows beside a constant one, short enough to write in
// about a second.
constexpr uint64_t kDefaultBlocks = 10000;

const char kChainFlag[] = "--chain=";

// The highest stored height of the chain in dataDir.
uint64_t headHeight(const boost::filesystem::path& dataDir) {
  DataDirChain chain(dataDir, 1, dev::core::SyncState::Behind);
  return chain.chain().ledger().ledgerHeight();
}

void setCounters(benchmark::State& state, uint64_t head) {
  state.counters["blocks"] = static_cast<double>(head - 1);
  state.counters["blocks_per_second"] = benchmark::Counter(
      static_cast<double>(head - 1), benchmark::Counter::kIsIterationInvariantRate);
}

void catchUpEnded(benchmark::State& state, const boost::filesystem::path& dataDir, uint64_t head) {
  DataDirChain chain(dataDir, head + 1, dev::core::SyncState::Synchronising);
  // A synchronisation ends on a node that has started: the start's rebuild
  // has read the chain once (and the database has settled after opening).
  chain.chain().engine().beginConsensus();
  auto& engine = chain.chain().engine();
  for (auto _ : state) engine.catchUpEnded(engine.catchUpBegins());
  setCounters(state, head);
}

void startUp(benchmark::State& state, const boost::filesystem::path& dataDir, uint64_t head) {
  for (auto _ : state) {
    auto chain = std::make_unique<DataDirChain>(dataDir, head + 1, dev::core::SyncState::InStep);
    chain->chain().engine().beginConsensus();
    state.PauseTiming();
    chain.reset();  // closing the databases is not the start's cost
    state.ResumeTiming();
  }
  setCounters(state, head);
}

void roundRebuild(benchmark::State& state, const boost::filesystem::path& dataDir, uint64_t head) {
  for (auto _ : state) {
    state.PauseTiming();
    {
      const DataDirChain opened(dataDir, head + 1, dev::core::SyncState::Behind);
      boost::filesystem::remove_all(
          dev::db::DatabasePaths(dataDir, opened.genesis()->getHeader()->getHash()).roundsPath());
    }
    state.ResumeTiming();
    auto chain = std::make_unique<DataDirChain>(dataDir, head + 1, dev::core::SyncState::Behind);
    const auto heads = chain->chain().ledger().getHighestBlocks();
    if (heads.empty() || !heads.front() ||
        !chain->chain().rounds().recordOf(heads.front()->getHeader()->getHash()))
      state.SkipWithError("the head's round record was not rebuilt");
    state.PauseTiming();
    chain.reset();
    state.ResumeTiming();
  }
  setCounters(state, head);
}

void registerChain(const boost::filesystem::path& dataDir) {
  const uint64_t head = headHeight(dataDir);
  const std::string suffix = "/blocks:" + std::to_string(head - 1);
  benchmark::RegisterBenchmark(("CatchUpEnded" + suffix).c_str(), catchUpEnded, dataDir, head)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark(("StartUp" + suffix).c_str(), startUp, dataDir, head)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark(("RoundRebuild" + suffix).c_str(), roundRebuild, dataDir, head)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(1);
}

// A directory removed with everything in it when the run ends.
class TempDir {
 public:
  TempDir()
      : path(boost::filesystem::temp_directory_path() /
             boost::filesystem::unique_path("bench-long-chain-%%%%%%%%")) {}
  ~TempDir() { boost::filesystem::remove_all(path); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const boost::filesystem::path path;
};

uint64_t nowSeconds() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

int main(int argc, char** argv) {
  FLAGS_logtostderr = true;
  FLAGS_minloglevel = google::GLOG_WARNING;
  google::InitGoogleLogging(argv[0]);

  // Our flag out, Google Benchmark's left in place.
  std::vector<boost::filesystem::path> chains;
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind(kChainFlag, 0) == 0)
      chains.emplace_back(argument.substr(sizeof(kChainFlag) - 1));
    else
      rest.push_back(argv[i]);
  }
  int restCount = static_cast<int>(rest.size());

  std::unique_ptr<TempDir> written;
  if (chains.empty()) {
    written = std::make_unique<TempDir>();
    bench::LongChainSpec spec;
    spec.dataDir = written->path;
    spec.blocks = kDefaultBlocks;
    spec.genesisTimestamp = nowSeconds() - kDefaultBlocks * bench::kLongChainBlockTime;
    spec.threads = bench::defaultSigningThreads();
    bench::writeLongChain(spec);
    chains.push_back(written->path);
  }
  for (const auto& chain : chains) registerChain(chain);

  benchmark::Initialize(&restCount, rest.data());
  if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
