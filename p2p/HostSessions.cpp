// The host's accept loop, handshake list and session table.
#include <boost/asio/error.hpp>
#include <glog/logging.h>

#include "p2p/Host.h"
#include "p2p/distance.h"

namespace dev {
namespace p2p {

namespace {

// Pause before accepting again when the process or the system has run out
// of descriptors: long enough for connections to close, short enough that
// inbound connections resume promptly.
constexpr std::chrono::milliseconds acceptPause{100};

// Errors that mean "no resources now": accepting at once would fail again.
bool outOfResources(const boost::system::error_code& ec) {
  return ec == boost::asio::error::no_descriptors ||
         ec == boost::system::errc::too_many_files_open_in_system ||
         ec == boost::asio::error::no_buffer_space || ec == boost::asio::error::no_memory;
}

}  // namespace

void Host::runAcceptor() {
  if (!acceptor.is_open() || accepting) return;
  accepting = true;
  auto socket = std::make_shared<TCPSocket>(ioContext);
  acceptor.async_accept(socket->socket,
                        [this, socket](const boost::system::error_code& ec) { onAccept(socket, ec); });
}

void Host::onAccept(std::shared_ptr<TCPSocket> socket, const boost::system::error_code& ec) {
  accepting = false;
  if (!acceptor.is_open() || ec == boost::asio::error::operation_aborted) return;
  if (ec) {
    LOG(INFO) << "Accept failed: " << ec.message();
    if (outOfResources(ec)) {
      acceptRetry.expires_after(acceptPause);
      acceptRetry.async_wait([this](const boost::system::error_code& wait) {
        if (!wait) runAcceptor();
      });
    } else {
      runAcceptor();
    }
    return;
  }
  if (connectionCount() > static_cast<std::size_t>(maxPeers * acceptFactor)) {
    socket->close();
  } else {
    auto handshake = std::make_shared<Handshake>(this, socket);
    {
      std::lock_guard<std::mutex> lock(handshakesMutex);
      handshakes.push_back(handshake);
    }
    handshake->transition(boost::system::error_code());
  }
  runAcceptor();
}

std::size_t Host::connectionCount() const {
  std::lock_guard<std::mutex> handshakesLock(handshakesMutex);
  std::size_t count = 0;
  for (const auto& weak : handshakes)
    if (!weak.expired()) ++count;
  std::lock_guard<std::mutex> sessionsLock(sessionsMutex);
  return count + sessions.size();
}

void Host::startPeerSession(const NodeInfo& peer, std::shared_ptr<TCPSocket> socket,
                            bool outbound) {
  auto session = std::make_shared<Session>(std::move(socket), std::make_unique<FmTcpCodec>(),
                                           outbound, logDist(key, peer.id, selfInfo->id), peer);
  std::shared_ptr<Session> older;
  {
    std::lock_guard<std::mutex> lock(sessionsMutex);
    std::weak_ptr<Session>& entry = sessions[peer.id.toString()];
    older = entry.lock();
    entry = session;
  }
  if (older) {
    LOG(INFO) << "Closing the older session, reason: "
              << Handshake::reasonText(Handshake::duplicateConnect)
              << ", id: " << peer.id.toString();
    older->close();
  }
  session->do_read();
  onHandshakeSucceed(session);
}

void Host::onHandshakeSucceed(std::shared_ptr<Session> session) {
  {
    std::lock_guard<std::mutex> lock(packetLoopsMutex);
    ++packetLoops;
    // Forget the sessions whose loops have ended, so the list stays short.
    std::vector<std::weak_ptr<Session>> live;
    for (auto& weak : loopSessions)
      if (!weak.expired()) live.push_back(std::move(weak));
    live.push_back(session);
    loopSessions.swap(live);
  }
  std::thread([this, session]() mutable {
    runPacketLoop(sinks, session);
    onSessionDisconnect(session);
    session.reset();
    packetLoopEnded();
  }).detach();
}

void Host::packetLoopEnded() {
  // Notified under the lock: once the destructor sees the count at zero,
  // no loop thread touches the host any more.
  std::lock_guard<std::mutex> lock(packetLoopsMutex);
  --packetLoops;
  packetLoopsDone.notify_all();
}

void Host::onHandshakeCompleted(const utils::bytes<64>& id) {
  std::lock_guard<std::mutex> lock(handshakesMutex);
  for (auto it = handshakes.begin(); it != handshakes.end();) {
    auto handshake = it->lock();
    if (!handshake) {
      it = handshakes.erase(it);  // ended long ago: pruned
      continue;
    }
    if (handshake->remoteId() == id) {
      handshakes.erase(it);
      return;
    }
    ++it;
  }
}

bool Host::isHandshaking(const utils::bytes<64>& id) const {
  std::lock_guard<std::mutex> lock(handshakesMutex);
  for (const auto& weak : handshakes) {
    auto handshake = weak.lock();
    if (handshake && handshake->remoteId() == id) return true;
  }
  return false;
}

SessionRef Host::peerSession(const utils::bytes<64>& id) const {
  if (id.isZero()) return {};
  std::lock_guard<std::mutex> lock(sessionsMutex);
  const auto it = sessions.find(id.toString());
  if (it == sessions.end() || it->second.expired()) return {};
  return it->second;
}

bool Host::havePeerSession(const utils::bytes<64>& id) const {
  return !peerSession(id).expired();
}

void Host::onSessionDisconnect(const std::shared_ptr<Session>& session) {
  const std::string id = session->nodeInfo.id.toString();
  LOG(INFO) << selfInfo->udpPort << "close conn with port: " << session->nodeInfo.udpPort
            << ", id: " << id << " due to Host::onSessionDisconnect";
  session->close();
  std::lock_guard<std::mutex> lock(sessionsMutex);
  const auto it = sessions.find(id);
  // Only this session's own entry: a newer session of the node stays.
  if (it != sessions.end() && !it->second.owner_before(session) &&
      !session.owner_before(it->second)) {
    sessions.erase(it);
  }
}

}  // namespace p2p
}  // namespace dev
