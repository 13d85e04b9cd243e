// A stand-in for the node's client in the JSON-RPC tests: a ledger held in
// maps, a fixed node key, a recorded transaction hand-over and settable
// ports. Set it up before a server uses it; afterwards only the worker
// thread reads it (submissions are guarded for the test thread to inspect).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Block.h"
#include "crypto/SKey.h"
#include "rpc/ClientFace.h"

namespace dev {
namespace rpc {
namespace test {

class FakeClient : public ClientFace {
 public:
  FakeClient() { key.setPrivateKey(utils::h256(std::string(63, '0') + "7")); }

  int syncStatus() const override { return status; }
  uint64_t ledgerHeight() const override { return height; }
  BlockPtr getBlock(const utils::h256& hash) const override {
    if (recordQueries) queriedHashes.push_back(hash);
    const auto found = byHash.find(hash);
    return found == byHash.end() ? nullptr : found->second;
  }
  std::vector<BlockPtr> getBlocksByHeight(uint64_t value) const override {
    const auto found = byHeight.find(value);
    return found == byHeight.end() ? std::vector<BlockPtr>() : found->second;
  }
  std::vector<BlockPtr> getBlocksByIndex(uint64_t value) const override {
    const auto found = byIndex.find(value);
    return found == byIndex.end() ? std::vector<BlockPtr>() : found->second;
  }
  const crypto::KeyFace& nodeKey() const override { return key; }
  bool submitTransaction(std::shared_ptr<core::Transaction> transaction,
                         std::chrono::milliseconds maxWait) override {
    std::lock_guard<std::mutex> lock(submittedMutex);
    lastMaxWait = maxWait;
    if (!takeTransactions) return false;
    submitted.push_back(std::move(transaction));
    return true;
  }
  uint16_t tcpPort() const override { return tcp; }
  uint16_t udpPort() const override { return udp; }
  bool http() const override { return httpOn; }
  std::string httpAddr() const override { return addr; }
  uint16_t httpPort() const override { return port; }

  // Lists the block under its hash, height and index.
  void store(const BlockPtr& block) {
    byHash[block->getHeader()->getHash()] = block;
    byHeight[block->getHeight()].push_back(block);
    byIndex[block->getIndex()].push_back(block);
  }

  crypto::SKey key;
  int status = 0;
  uint64_t height = 1;
  std::map<utils::h256, BlockPtr> byHash;
  std::map<uint64_t, std::vector<BlockPtr>> byHeight;
  std::map<uint64_t, std::vector<BlockPtr>> byIndex;
  bool recordQueries = true;  // off where a client queries without end
  mutable std::vector<utils::h256> queriedHashes;
  uint16_t tcp = 30303;
  uint16_t udp = 30303;
  bool httpOn = true;
  std::string addr = "127.0.0.1";
  uint16_t port = 8545;

  // Guards the hand-over record below; the worker thread writes it.
  std::mutex submittedMutex;
  bool takeTransactions = true;
  std::vector<std::shared_ptr<core::Transaction>> submitted;
  std::chrono::milliseconds lastMaxWait{0};
};

// A sealed block at that height and index with the given numbers of items,
// each item sealed by `key`.
inline std::shared_ptr<core::Block> makeBlock(const crypto::KeyFace& key, uint64_t height,
                                              uint64_t index, std::size_t transactions,
                                              std::size_t votes, std::size_t punishes) {
  auto block = std::make_shared<core::Block>();
  block->setHeader(std::make_shared<core::Blockheader>(height, index, key.getPublicKey()));
  core::Block::Transactions txs;
  for (std::size_t i = 0; i < transactions; ++i) {
    auto tx =
        std::make_shared<core::Transaction>(utils::bytes<64>(utils::uint64ToHex(i + 1, false)));
    tx->seal(&key);
    txs.push_back(tx);
  }
  core::Block::Votes vs;
  for (std::size_t i = 0; i < votes; ++i) vs.push_back(std::make_shared<core::Vote>(&key, "x"));
  core::Block::Punishes ps;
  for (std::size_t i = 0; i < punishes; ++i) {
    auto punish = std::make_shared<core::Punish>(utils::h256("01"), utils::h512("02"),
                                                 utils::h256("03"), utils::h512("04"));
    punish->setHeight(height);
    punish->seal(&key);
    ps.push_back(punish);
  }
  block->setTransactions(txs);
  block->setVotes(vs);
  block->setPunishes(ps);
  block->seal(&key);
  return block;
}

}  // namespace test
}  // namespace rpc
}  // namespace dev
