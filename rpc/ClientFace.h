// What the JSON-RPC method families need from the node: its synchronisation
// state, its ledger, its key, the hand-over of a submitted transaction and
// its listening settings.
//
// The node's client implements it; the families hold it only weakly
// (std::weak_ptr) and lock it for each use, so the server never keeps the
// node alive. Every operation is called on the HTTP server's worker thread
// while other threads run the node: implementations read shared state under
// its own guard. Not copyable; owned by whoever owns the node.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "utils/bytes.h"

namespace dev {
namespace crypto {
class KeyFace;
}
namespace core {
class Block;
class Transaction;
}  // namespace core

namespace rpc {

class ClientFace {
 public:
  using BlockPtr = std::shared_ptr<const core::Block>;

  ClientFace() = default;
  ClientFace(const ClientFace&) = delete;
  ClientFace& operator=(const ClientFace&) = delete;
  virtual ~ClientFace() = default;

  // The synchronisation state: 0 in step, 1 behind, 2 synchronising.
  virtual int syncStatus() const = 0;

  // The highest stored height of the ledger.
  virtual uint64_t ledgerHeight() const = 0;
  // The stored block with that hash, or null.
  virtual BlockPtr getBlock(const utils::h256& hash) const = 0;
  // Every block stored at that height / with that index, in storage order;
  // empty when there is none. An entry may be null (a listed block that the
  // ledger cannot read).
  virtual std::vector<BlockPtr> getBlocksByHeight(uint64_t height) const = 0;
  virtual std::vector<BlockPtr> getBlocksByIndex(uint64_t index) const = 0;

  // The node key, which seals locally submitted transactions.
  virtual const crypto::KeyFace& nodeKey() const = 0;

  // Queues a sealed transaction for the node's transaction thread, waiting
  // at most `maxWait` for room; true when it was queued.
  virtual bool submitTransaction(std::shared_ptr<core::Transaction> transaction,
                                 std::chrono::milliseconds maxWait) = 0;

  // The peer-to-peer ports, in host byte order.
  virtual uint16_t tcpPort() const = 0;
  virtual uint16_t udpPort() const = 0;
  // The HTTP settings: whether JSON-RPC is on, its address and port.
  virtual bool http() const = 0;
  virtual std::string httpAddr() const = 0;
  virtual uint16_t httpPort() const = 0;
};

}  // namespace rpc
}  // namespace dev
