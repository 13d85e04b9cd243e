#include "node/Client.h"

#include <thread>
#include <utility>

#include <glog/logging.h>

#include "node/BlockFetcher.h"
#include "node/stopWait.h"
#include "p2p/Host.h"
#include "p2p/Node.h"
#include "rpc/RpcServer.h"

namespace dev {
namespace node {

using core::Ledger;

namespace {

// The consensus loop tests the stop flag after each wake-up and is woken
// once the flag is set: a tick that was under way has ended within this.
constexpr std::chrono::milliseconds kEngineTickGrace{300};

}  // namespace

Client::Client(uint16_t tcpPort, uint16_t udpPort, bool http, std::string httpAddr,
               uint16_t httpPort, crypto::KeyFace* key, boost::filesystem::path keystoreDir,
               const boost::filesystem::path& dataDir, Genesis& genesis, db::DatabaseKind& kind,
               uint32_t blockTxLimit, EngineTiming timing, const FetcherSettings& fetcher)
    : key(key),
      keystore(key, std::move(keystoreDir)),
      stopFlag(std::make_unique<std::atomic<bool>>(false)),
      httpOn(http),
      httpAddress(std::move(httpAddr)),
      httpListenPort(httpPort),
      clock(timing.clock),
      engineThreads(timing.detachedThreads) {
  const utils::bytes<64> nodeId = p2p::Node::calculateNodeID(key);
  host = std::make_shared<p2p::Host>(nodeId, genesis.meta.bootNodes, tcpPort, udpPort, key,
                                     &messages, stopFlag.get());
  const std::shared_ptr<Block> genesisBlock = genesis.toGenesisBlock();
  blockchain = std::make_unique<Blockchain>(genesisBlock, key, blockTxLimit, dataDir, kind,
                                            &proposeChannel, &roundChannel, genesis.meta.blockTime,
                                            &status, key, stopFlag.get(), std::move(timing));
  blockchain->setLabel(tcpPort);
  blockFetcher = std::make_unique<BlockFetcher>(
      blockchain.get(), &status, host, &messages.syncRequestChannel, &messages.requestSyncChannel,
      &messages.responseSyncChannel, &messages.syncBlockChannel, &messages.newBlockChannel,
      &host->ownInfo(), stopFlag.get(), fetcher);
}

Client::~Client() {
  rpcServer.reset();
  closeChannels();
  loops.waitAll();
  blockFetcher.reset();
  host.reset();  // sets the stop flag; `messages` outlives it
  if (engineThreads) {
    blockchain->engine().wake().signal();  // the loop sees the stop flag
    // The engine's detached threads end after the stop flag, but may still
    // read the blockchain and the flag: those two are left to the process.
    std::this_thread::sleep_for(kEngineTickGrace);
    blockchain.release();
    stopFlag.release();
  }
}

void Client::closeChannels() {
  closing.store(true);
  // Before the host waits for its packet loops: a loop may wait in a push.
  messages.closeInput();
  proposeChannel.close();
  roundChannel.close();
  blockchain->missingParentChannel().close();
  // A worker thread may wait in a push to a broadcast thread; the broadcast
  // threads send through the host, so they end before it goes.
  messages.stopBroadcasts();
}

void Client::start_network(bool wait) {
  host->start_network();
  messages.startBroadcasts(*host);
  blockchain->start();
  handlePackageLoop();
  proposeNewBlockLoop();
  generateNewVoteLoop();
  blockFetcher->start();
  if (httpOn) {
    auto server = std::make_unique<rpc::RpcServer>(weak_from_this(), httpAddress, httpListenPort,
                                                   rpc::ApiVersion::V1);
    server->start_hv();
    rpcServer = std::move(server);
  }
  if (!wait) return;
  waitForStop(*stopFlag);
  LOG(INFO) << "Client is shutting down.";
}

int Client::syncStatus() const {
  return status.code();
}

uint64_t Client::ledgerHeight() const {
  return blockchain->ledger().ledgerHeight();
}

namespace {

std::vector<rpc::ClientFace::BlockPtr> readOnly(const Ledger::Blocks& blocks) {
  return std::vector<rpc::ClientFace::BlockPtr>(blocks.begin(), blocks.end());
}

}  // namespace

rpc::ClientFace::BlockPtr Client::getBlock(const utils::h256& hash) const {
  return blockchain->ledger().getBlock(hash);
}

std::vector<rpc::ClientFace::BlockPtr> Client::getBlocksByHeight(uint64_t height) const {
  return readOnly(blockchain->ledger().getBlock(height));
}

std::vector<rpc::ClientFace::BlockPtr> Client::getBlocksByIndex(uint64_t index) const {
  return readOnly(blockchain->ledger().getBlockByIndex(index));
}

const crypto::KeyFace& Client::nodeKey() const {
  return *key;
}

bool Client::submitTransaction(std::shared_ptr<Transaction> transaction,
                               std::chrono::milliseconds maxWait) {
  // On the caller's own thread: a submission that finds no room in time is
  // refused, and the transaction thread never sees it.
  return messages.transactionQueue.pushFor({p2p::SessionRef(), std::move(transaction)}, maxWait);
}

uint16_t Client::tcpPort() const {
  return host->tcpPort;
}

uint16_t Client::udpPort() const {
  return host->udpPort();
}

}  // namespace node
}  // namespace dev
