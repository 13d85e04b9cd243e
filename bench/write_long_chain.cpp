// write_long_chain: writes a node data directory holding a long valid chain
// (bench/longChain.h) for scripts/bench-long-chain.py and by hand:
//
//   write_long_chain --dataDir DIR --blocks N [--threads T]
//                    [--genesisTimestamp SECONDS] [--blocksPerSecond R]
//
// Without --genesisTimestamp the genesis time is chosen so that the chain's
// last block falls on the current slot when the writer is expected to end
// (at R blocks a second). Prints one JSON line: the block count, the
// genesis timestamp, the seconds taken, the seconds the storing thread
// waited for signed blocks, and the slots between the last block and the
// current slot at the end (positive: the chain ends in the past).
// Exit status 0, 2 for a refused command line, 1 when the write fails.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include <glog/logging.h>

#include "bench/longChain.h"

namespace {

// Blocks a second the writer keeps up on 8 cores over a long chain (about
// 10,000 at first, fewer as the database grows, half that on a busy
// machine), for the default genesis time; a wrong guess only moves the
// chain's end off the current slot.
constexpr double kExpectedBlocksPerSecond = 8000;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

struct Options {
  bench::LongChainSpec spec;
  bool timestampGiven = false;
  double blocksPerSecond = kExpectedBlocksPerSecond;
};

uint64_t nowSeconds() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

// False, with a line on standard error, for a refused command line.
bool parse(int argc, char** argv, Options* options) {
  options->spec.threads = bench::defaultSigningThreads();
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (i + 1 >= argc) {
      std::cerr << "missing value after " << name << "\n";
      return false;
    }
    const std::string value = argv[++i];
    try {
      if (name == "--dataDir") {
        options->spec.dataDir = value;
      } else if (name == "--blocks") {
        options->spec.blocks = std::stoull(value);
      } else if (name == "--threads") {
        options->spec.threads = std::max(1u, static_cast<unsigned>(std::stoul(value)));
      } else if (name == "--genesisTimestamp") {
        options->spec.genesisTimestamp = std::stoull(value);
        options->timestampGiven = true;
      } else if (name == "--blocksPerSecond") {
        options->blocksPerSecond = std::stod(value);
      } else {
        std::cerr << "unknown option " << name << "\n";
        return false;
      }
    } catch (const std::exception&) {
      std::cerr << "unreadable value of " << name << ": " << value << "\n";
      return false;
    }
  }
  if (options->spec.dataDir.empty() || options->blocksPerSecond <= 0) {
    std::cerr << "usage: write_long_chain --dataDir DIR --blocks N [--threads T] "
                 "[--genesisTimestamp SECONDS] [--blocksPerSecond R]\n";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  FLAGS_logtostderr = true;
  // One storage line per block would cost more than the block.
  FLAGS_minloglevel = google::GLOG_WARNING;
  google::InitGoogleLogging(argv[0]);
  Options options;
  if (!parse(argc, argv, &options)) return kExitUsage;
  bench::LongChainSpec& spec = options.spec;
  if (!options.timestampGiven) {
    const auto expected =
        static_cast<uint64_t>(static_cast<double>(spec.blocks) / options.blocksPerSecond);
    spec.genesisTimestamp = nowSeconds() + expected - spec.blocks * bench::kLongChainBlockTime;
  }
  try {
    const bench::LongChainTimes times = bench::writeLongChain(spec);
    const uint64_t lastBlockTime = spec.genesisTimestamp + spec.blocks * bench::kLongChainBlockTime;
    const int64_t gap = static_cast<int64_t>(nowSeconds()) - static_cast<int64_t>(lastBlockTime);
    std::printf(
        "{\"blocks\": %llu, \"genesisTimestamp\": %llu, \"seconds\": %.3f, \"storeWaiting\": %.3f, "
        "\"slotsAfterLastBlock\": %lld}\n",
        static_cast<unsigned long long>(spec.blocks),
        static_cast<unsigned long long>(spec.genesisTimestamp), times.total, times.storeWaiting,
        static_cast<long long>(gap / bench::kLongChainBlockTime));
  } catch (const std::exception& error) {
    std::cerr << "write_long_chain: " << error.what() << "\n";
    return kExitFailure;
  }
  return 0;
}
