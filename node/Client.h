// Client: the object that makes a node out of the subsystems. Its
// constructor loads the node key, creates the node's peer messages (the
// channels through which peers' messages reach the node runtime and its
// own leave, PeerMessages.h) and the consensus engine's channels, and builds
// the host, the blockchain and the block fetcher, wired to each other.
// start_network starts them all, the client's eight worker threads (block,
// announcement, request, transaction, vote-pool and punishment-pool
// threads, the proposer thread and the vote thread; see the loop files in
// this folder) and, with HTTP on, the JSON-RPC server; with `wait` it then
// keeps the calling (main) thread, letting the block fetcher's fibers run
// on it, until the stop flag is set.
//
// One Client per process, built on the main thread with std::make_shared
// (the RPC server holds it only weakly) and started once from that thread.
// The worker threads are detached; the ClientFace operations run on the
// HTTP worker thread and read shared state through its own guards.
//
// Failures at start-up escape as exceptions: a damaged key file
// (crypto::InvalidKeyFile), a TCP port that cannot be bound
// (boost::system::system_error), a database that cannot be opened
// (db::DatabaseError) from the constructor; an HTTP address that cannot be
// bound (rpc::RpcServerError) from start_network. Once running, the worker
// threads drop what core/ refuses, by its result and its line, and go on;
// nothing they call is caught, so a database read failing there ends the
// process.
//
// Destruction (never in a running node, whose host lives as long as the
// process; tests and tools) closes every channel the worker threads wait
// on, waits until those threads, the fetcher's threads and fibers and the
// broadcast threads have ended, then drops the host, which sets the stop
// flag. It must run on the thread that called start_network, while no
// hand-over is in flight. With the engine's own detached threads (the
// default timing) the blockchain and the stop flag those threads read are
// left to the process. Neither copyable nor movable.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "core/Blockchain.h"
#include "core/Genesis.h"
#include "core/SealEngine.h"
#include "core/SyncStatus.h"
#include "crypto/KeyFace.h"
#include "crypto/Keystore.h"
#include "db/DatabaseKind.h"
#include "node/FetcherSettings.h"
#include "node/LoopGroup.h"
#include "node/PeerMessages.h"
#include "p2p/PeerChannels.h"
#include "rpc/ClientFace.h"
#include "utils/Channel.h"
#include "utils/Mutex.h"
#include "utils/ThreadSafety.h"
#include "utils/bytes.h"

namespace dev {
namespace p2p {
class Host;
}
namespace rpc {
class RpcServer;
}

namespace node {

using core::Block;
using core::Blockchain;
using core::Clock;
using core::EngineTiming;
using core::Genesis;
using core::HeightChannel;
using core::RoundChannel;
using core::SyncState;
using core::SyncStatus;
using core::Transaction;

class BlockFetcher;

class Client : public rpc::ClientFace, public std::enable_shared_from_this<Client> {
 public:
  // Builds, in order: the key store (loads or creates the node key), the
  // channels, the stop flag, the host (binds the TCP port), the genesis
  // block, the blockchain (opens the databases, starts the slot clock), the
  // labels, the block fetcher. `timing` is the consensus engine's time
  // source; the client's threads read the same clock. `fetcher` holds the
  // block fetcher's durations. Throws as the top comment says; nothing is
  // started then.
  Client(uint16_t tcpPort, uint16_t udpPort, bool http, std::string httpAddr, uint16_t httpPort,
         crypto::KeyFace* key, boost::filesystem::path keystoreDir,
         const boost::filesystem::path& dataDir, Genesis& genesis, db::DatabaseKind& kind,
         uint32_t blockTxLimit, EngineTiming timing = EngineTiming(),
         const FetcherSettings& fetcher = FetcherSettings());
  ~Client() override;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Starts the host's networking, the consensus loop, the worker threads,
  // the block fetcher (its fibers on the calling thread) and, with HTTP on,
  // the RPC server (RpcServerError escapes). With `wait`, returns only
  // once the stop flag is set, logging "Client is shutting down."; the wait
  // lets the calling thread's fibers run. Called once, on the main thread,
  // after the Client is shared-owned.
  void start_network(bool wait);

  // Start the six peer-input threads / the proposer thread / the vote
  // thread, each detached (start_network calls them).
  void handlePackageLoop();
  void proposeNewBlockLoop();
  void generateNewVoteLoop();
  // Builds this node's block for `height`, stores it without seal checks
  // and, when stored, announces its header. The proposer thread's work.
  void proposeNewBlock(uint64_t height) const;
  // With two or more blocks stored at `height`: a new punishment of the
  // first one's proposer is pooled and broadcast, unless one with the same
  // evidence is pooled already. The block thread's work after refusing a
  // block whose header seal held; it reads the blocks' headers only, and
  // only at a height that lists two or more.
  void punishCheck(uint64_t height) const;

  // rpc::ClientFace.
  int syncStatus() const override;
  uint64_t ledgerHeight() const override;
  BlockPtr getBlock(const utils::h256& hash) const override;
  std::vector<BlockPtr> getBlocksByHeight(uint64_t height) const override;
  std::vector<BlockPtr> getBlocksByIndex(uint64_t index) const override;
  const crypto::KeyFace& nodeKey() const override;
  // Pushes (no session, transaction) into the transaction channel on the
  // calling thread; false when the transaction thread has not taken it
  // within `maxWait` (it is then withdrawn and never pooled) or the channel
  // is closed.
  bool submitTransaction(std::shared_ptr<Transaction> transaction,
                         std::chrono::milliseconds maxWait) override;
  uint16_t tcpPort() const override;
  uint16_t udpPort() const override;
  bool http() const override { return httpOn; }
  std::string httpAddr() const override { return httpAddress; }
  uint16_t httpPort() const override { return httpListenPort; }

  // The parts the client wired, for tests and tools.
  Blockchain& getBlockchain() const { return *blockchain; }
  p2p::Host& getHost() const { return *host; }
  PeerMessages& getPeerMessages() { return messages; }
  SyncStatus& getStatus() { return status; }
  // Whether start_network built an RPC server.
  bool hasRpcServer() const { return rpcServer != nullptr; }

 private:
  // The bodies of the eight worker threads (one file each).
  void blockLoop();
  void announcementLoop();
  void requestLoop();
  void transactionLoop();
  void votePoolLoop();
  void punishPoolLoop();
  void proposerLoop();
  void voteLoop();
  // One element of the transaction thread: pooled when its seal holds,
  // broadcast when it is the node's own and still of its second.
  void takeTransaction(const p2p::PeerInput<std::shared_ptr<Transaction>>& element);
  // One element of the block thread / announcement thread; whether the
  // block was stored.
  bool handleNewBlock(const std::shared_ptr<Block>& block) const;
  // The header to the header broadcast (waits for its thread).
  void announce(const std::shared_ptr<Block>& block) const;
  // Closes every channel a client, fetcher or engine thread may wait on.
  void closeChannels();

  crypto::KeyFace* const key;  // the node key; belongs to nobody
  crypto::Keystore keystore;
  std::unique_ptr<Blockchain> blockchain;
  HeightChannel proposeChannel{dev::utils::ChannelWaits::ThreadsOnly};
  RoundChannel roundChannel{dev::utils::ChannelWaits::ThreadsOnly};
  SyncStatus status{SyncState::InStep};
  std::unique_ptr<std::atomic<bool>> stopFlag;
  std::unique_ptr<BlockFetcher> blockFetcher;
  const bool httpOn;
  const std::string httpAddress;
  const uint16_t httpListenPort;
  std::unique_ptr<rpc::RpcServer> rpcServer;
  // The handler of the host's messages: declared before the host, so that
  // it outlives it. Its channels are pushed from const operations too.
  mutable PeerMessages messages;
  std::shared_ptr<p2p::Host> host;

  // The time source of the engine, read for "now" by the worker threads.
  const std::shared_ptr<const Clock> clock;
  // Whether the engine runs detached threads that outlive any teardown.
  const bool engineThreads;
  // Set when teardown begins: the worker threads pop no more.
  std::atomic<bool> closing{false};
  // The client's worker threads.
  LoopGroup loops;

  // Guards madePunishes, the hash of the punishment last made for each
  // evidence (height and both block hashes). Taken with no other lock held;
  // only the punishment pool's mutex may be taken under it.
  mutable utils::Mutex madePunishesMutex;
  mutable std::unordered_map<std::string, utils::h256> madePunishes GUARDED_BY(madePunishesMutex);
};

}  // namespace node
}  // namespace dev
