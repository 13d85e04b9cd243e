#include "bench/longChain.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <json/value.h>
#include <json/writer.h>

#include "bench/DataDirChain.h"
#include "core/Block.h"
#include "core/Blockheader.h"
#include "core/Genesis.h"
#include "core/Vote.h"
#include "crypto/Keystore.h"
#include "proto/class.pb.h"
#include "utils/hex.h"

namespace bench {

namespace {

using dev::core::Block;
using BlockPtr = std::shared_ptr<Block>;
using Batch = std::vector<BlockPtr>;

// Blocks built, hashed and signed together: large enough that starting the
// signing threads costs nothing beside the work, small enough that the
// storing thread gets its first blocks at once.
constexpr uint64_t kBatchBlocks = 4096;
// Signed batches waiting for the storing thread: two keep it busy while the
// next is signed, and bound the memory held.
constexpr std::size_t kQueuedBatches = 2;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// 64 random lowercase hex digits, as the node's own random texts are.
std::string randomHex256(std::mt19937_64& random) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(64, '0');
  for (std::size_t word = 0; word < 4; ++word) {
    uint64_t bits = random();
    for (std::size_t digit = 0; digit < 16; ++digit, bits >>= 4)
      text[word * 16 + digit] = kDigits[bits & 15];
  }
  return text;
}

// Runs work(begin, end, random) over [0, count) cut into one range per
// thread, each range with a random source of its own.
void parallelFor(std::size_t count, unsigned threads,
                 const std::function<void(std::size_t, std::size_t, std::mt19937_64&)>& work) {
  std::random_device seeds;
  const std::size_t ranges = std::max<std::size_t>(1, std::min<std::size_t>(threads, count));
  std::vector<std::thread> running;
  running.reserve(ranges);
  for (std::size_t r = 0; r < ranges; ++r) {
    const std::size_t begin = count * r / ranges;
    const std::size_t end = count * (r + 1) / ranges;
    const uint64_t seed = (static_cast<uint64_t>(seeds()) << 32) | seeds();
    running.emplace_back([&work, begin, end, seed] {
      std::mt19937_64 random(seed);
      work(begin, end, random);
    });
  }
  for (auto& thread : running) thread.join();
}

// A bounded hand-over of signed batches from the signing side to the
// storing thread; an empty batch ends the stream.
class BatchQueue {
 public:
  void push(Batch batch) {
    std::unique_lock<std::mutex> lock(queueMutex);
    changed.wait(lock, [&] { return queue.size() < kQueuedBatches; });
    queue.push_back(std::move(batch));
    changed.notify_all();
  }
  Batch pop() {
    std::unique_lock<std::mutex> lock(queueMutex);
    changed.wait(lock, [&] { return !queue.empty(); });
    Batch batch = std::move(queue.front());
    queue.pop_front();
    changed.notify_all();
    return batch;
  }

 private:
  std::mutex queueMutex;  // guards queue
  std::condition_variable changed;
  std::deque<Batch> queue;
};

// The genesis file of the chain: the voter's vote as "genVote" prints it.
void writeGenesisFile(const boost::filesystem::path& file, const dev::crypto::KeyFace* voter,
                      uint64_t timestamp) {
  const dev::core::Vote vote(voter, "");

  std::mt19937_64 random{std::random_device()()};
  Json::Value genesis(Json::objectValue);
  genesis["config"]["chainId"] = 1;
  genesis["config"]["blockTime"] = kLongChainBlockTime;
  genesis["timestamp"] = dev::utils::uint64ToHex(timestamp, true);
  // Random, so that every written chain has a genesis hash (and database
  // directory) of its own.
  genesis["extraData"] = "0x" + randomHex256(random).substr(0, 16);
  genesis["parentHash"] = dev::utils::bytes<32>().toString(true);
  genesis["allocVotes"][vote.getPublicKey().toString(true)] = dev::core::allocVotesEntry(vote);
  genesis["bootNodes"] = Json::Value(Json::arrayValue);

  std::ofstream out(file.string());
  out << genesis.toStyledString();
  if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

// The voter's vote of the slot, made as the node makes its own: random
// number and proof, sealed.
std::shared_ptr<dev::core::Vote> voteAt(uint64_t timestamp, const dev::crypto::KeyFace& voter,
                                        std::mt19937_64& random) {
  VoteProto proto;
  proto.set_timestamp(timestamp);
  proto.set_number(randomHex256(random));
  proto.set_proof(randomHex256(random));
  proto.set_publickey(dev::utils::bytes<64>().toRaw());
  proto.set_hash(dev::utils::bytes<32>().toRaw());
  proto.set_signature(dev::utils::bytes<64>().toRaw());
  auto vote = std::make_shared<dev::core::Vote>(proto);
  vote->seal(&voter);
  return vote;
}

// The blocks at heights first..first+count-1 on `parent`, sealed.
Batch signedBatch(const Block& parent, uint64_t first, uint64_t count, uint64_t genesisTimestamp,
                  const dev::crypto::KeyFace& voter, unsigned threads) {
  Batch batch(count);
  parallelFor(count, threads, [&](std::size_t begin, std::size_t end, std::mt19937_64& random) {
    for (std::size_t i = begin; i < end; ++i) {
      const uint64_t height = first + i;
      const uint64_t timestamp = genesisTimestamp + (height - 1) * kLongChainBlockTime;
      // One block per slot: the index equals the height.
      auto header = std::make_shared<dev::core::Blockheader>(height, height, voter.getPublicKey());
      header->setTimestamp(timestamp);
      header->setExtraData(randomHex256(random));
      auto block = std::make_shared<Block>();
      block->setHeader(header);
      block->setVotes({voteAt(timestamp, voter, random)});
      batch[i] = std::move(block);
    }
  });
  // The hash covers the parent's hash, not the signature: in chain order.
  const Block* previous = &parent;
  for (const auto& block : batch) {
    block->getHeader()->setParentHash(previous->getHeader()->getHash());
    block->getHeader()->setHash(block->calculateHash(&voter));
    previous = block.get();
  }
  parallelFor(count, threads, [&](std::size_t begin, std::size_t end, std::mt19937_64&) {
    for (std::size_t i = begin; i < end; ++i) {
      const auto& header = batch[i]->getHeader();
      header->setSignature(voter.sign(header->getHash()));
    }
  });
  return batch;
}

}  // namespace

unsigned defaultSigningThreads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 3 ? cores - 2 : 1;
}

LongChainTimes writeLongChain(const LongChainSpec& spec) {
  const auto start = Clock::now();
  const boost::filesystem::path genesisFile = spec.dataDir / "genesis.json";
  if (boost::filesystem::exists(genesisFile))
    throw std::runtime_error(genesisFile.string() + " exists: the writer starts a new chain");
  boost::filesystem::create_directories(spec.dataDir / "keystore");
  {
    const std::unique_ptr<dev::crypto::KeyFace> voter(dev::crypto::newKey());
    const dev::crypto::Keystore keystore(voter.get(), spec.dataDir / "keystore");
    if (!keystore.saved())
      throw std::runtime_error("cannot save the node key in " + spec.dataDir.string());
    writeGenesisFile(genesisFile, voter.get(), spec.genesisTimestamp);
  }

  // Synchronising, with the clock at the head's slot: the facade accepts a
  // chain's past as a node does that fetches it from its peers.
  DataDirChain target(spec.dataDir, spec.blocks + 1, dev::core::SyncState::Synchronising);
  const dev::crypto::KeyFace& voter = target.key();
  BatchQueue queue;
  std::thread signer([&] {
    BlockPtr parent = target.genesis();
    for (uint64_t first = 2; first <= spec.blocks + 1; first += kBatchBlocks) {
      Batch batch = signedBatch(*parent, first, std::min(kBatchBlocks, spec.blocks + 2 - first),
                                spec.genesisTimestamp, voter, spec.threads);
      parent = batch.back();
      queue.push(std::move(batch));
    }
    queue.push(Batch());
  });

  LongChainTimes times;
  std::string refusal;
  for (;;) {
    const auto waitStart = Clock::now();
    const Batch batch = queue.pop();
    times.storeWaiting += secondsSince(waitStart);
    if (batch.empty()) break;
    for (const auto& block : batch) {
      // Buffered: a node fetching this chain would not sync each block.
      if (refusal.empty() &&
          target.chain().acceptNewBlock(block, false, dev::db::Durability::Buffered) !=
              dev::core::Acceptance::Stored)
        refusal =
            "the blockchain refused the block at height " + std::to_string(block->getHeight());
    }
  }
  signer.join();
  if (!refusal.empty()) throw std::runtime_error(refusal);
  times.total = secondsSince(start);
  return times;
}

}  // namespace bench
