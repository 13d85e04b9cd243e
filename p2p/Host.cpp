#include "p2p/Host.h"

#include <csignal>

#include <boost/asio/post.hpp>
#include <glog/logging.h>

namespace dev {
namespace p2p {

namespace {

// The acceptor's queue of connections not yet accepted.
constexpr int listenBacklog = 4096;

}  // namespace

Host::Host(const utils::bytes<64>& nodeId, const std::vector<std::string>& bootNodes,
           uint16_t tcpPort, uint16_t udpPort, crypto::KeyFace* key, MessageHandler* handler,
           std::atomic<bool>* stopFlag, HostOptions options)
    : tcpPort(tcpPort),
      nodeTable(std::make_unique<Table>()),
      selfInfo(std::make_unique<NodeInfo>(nodeId, "127.0.0.1", tcpPort, udpPort)),
      udp(udpPort),
      key(key),
      handler(handler),
      stopFlag(stopFlag),
      options(std::move(options)),
      datagramHandler(nodeTable.get()),
      workGuard(boost::asio::make_work_guard(ioContext)),
      acceptor(ioContext),
      acceptRetry(ioContext) {
  // Each step throws boost::system::system_error naming it ("open",
  // "set_option", "bind TCP port <port>", "listen"): a port that cannot be
  // bound stops start-up.
  const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::tcp::v4(), tcpPort);
  acceptor.open(endpoint.protocol());
  acceptor.set_option(boost::asio::socket_base::reuse_address(true));
  boost::system::error_code bindError;
  acceptor.bind(endpoint, bindError);
  if (bindError)
    throw boost::system::system_error(bindError, "bind TCP port " + std::to_string(tcpPort));
  acceptor.listen(listenBacklog);
  buildTable(bootNodes);
  // Writing to a socket whose peer has gone must fail, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
}

void Host::buildTable(const std::vector<std::string>& bootNodes) {
  nodeTable->nodeTableEventChannel = &nodeTableEventChannel;
  nodeTable->findNodeInterval = std::chrono::seconds(5);
  nodeTable->revalidateInterval = std::chrono::seconds(13);
  nodeTable->selfInfo = selfInfo.get();
  nodeTable->udp = &udp;
  nodeTable->key = key;
  nodeTable->stopFlag = stopFlag;
  if (selfInfo->id.isZero()) return;
  for (const std::string& text : bootNodes) {
    auto node = std::make_shared<Node>(text);
    if (node->nodeInfo->id != selfInfo->id) nodeTable->bootNodes.push_back(std::move(node));
  }
}

Host::~Host() {
  stopFlag->store(true);
  {
    utils::MutexLock lock(stopMutex);
    stopping = true;
  }
  stopCondition.notify_all();
  // Stop the discovery producers first, while the UDP send thread, the
  // node-table thread and the dispatch thread still consume their pushes.
  nodeTable->stop();
  udp.stop_receiving();
  nodeTableEventChannel.close();
  udp.receiveChannel.close();
  if (networkThread.joinable()) {
    boost::asio::post(ioContext, [this] {
      closeAll();
      // Queued after the closes that closeAll() posted.
      boost::asio::post(ioContext, [this] { ioContext.stop(); });
    });
    networkThread.join();
  }
  {
    utils::UniqueLock lock(packetLoopsMutex);
    while (packetLoops != 0) packetLoopsDone.wait(lock);
  }
  for (std::thread& thread : threads) thread.join();
}

void Host::start_network() {
  udp.start_listening();
  udp.start_receiving();
  runAcceptor();
  LOG(INFO) << "Listening on TCP port " << tcpPort;
  handle_udp_conn();
  onNodeTableEvent();
  connectLoop();
  nodeTable->start_work();
  networkThread = std::thread([this] {
    boost::system::error_code ec;
    ioContext.run(ec);
    if (ec) throw boost::system::system_error(ec, "run");
  });
}

void Host::closeAll() {
  boost::system::error_code ignored;
  acceptor.close(ignored);
  acceptRetry.cancel();
  std::vector<std::shared_ptr<Handshake>> pending;
  {
    utils::MutexLock lock(handshakesMutex);
    for (const auto& weak : handshakes)
      if (auto handshake = weak.lock()) pending.push_back(handshake);
  }
  for (const auto& handshake : pending) handshake->cancel();
  std::vector<std::shared_ptr<Session>> running;
  {
    utils::MutexLock lock(packetLoopsMutex);
    for (const auto& weak : loopSessions)
      if (auto session = weak.lock()) running.push_back(session);
  }
  for (const auto& session : running) session->close();
}

}  // namespace p2p
}  // namespace dev
