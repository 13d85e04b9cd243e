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
  try {
    auto socket = std::make_shared<TCPSocket>(ioContext);
    acceptor.async_accept(socket->socket, [this, socket](const boost::system::error_code& ec) {
      onAccept(socket, ec);
    });
    accepting = true;
  } catch (const std::exception& e) {
    if (logLimits.accept->allow(""))
      LOG(ERROR) << "Accept paused for want of resources: " << e.what();
    pauseAccepting();
  }
}

void Host::pauseAccepting() {
  acceptRetry.expires_after(acceptPause);
  acceptRetry.async_wait([this](const boost::system::error_code& wait) {
    if (!wait) runAcceptor();
  });
}

void Host::onAccept(std::shared_ptr<TCPSocket> socket, const boost::system::error_code& ec) {
  accepting = false;
  if (!acceptor.is_open() || ec == boost::asio::error::operation_aborted) return;
  if (ec) {
    if (logLimits.accept->allow("")) LOG(INFO) << "Accept failed: " << ec.message();
    outOfResources(ec) ? pauseAccepting() : runAcceptor();
    return;
  }
  try {
    admitInbound(socket);
  } catch (const std::exception& e) {
    if (logLimits.accept->allow(""))
      LOG(ERROR) << "Refused connection for want of resources: " << e.what();
    socket->close();
  }
  runAcceptor();
}

void Host::admitInbound(const std::shared_ptr<TCPSocket>& socket) {
  Admission admission;
  const std::string source = socket->remoteAddress();
  // Only this thread adds to the counts, so the checks and the takes agree.
  if (inboundBySource.value(source) >= inboundPerSource) {
    socket->close();
    return;
  }
  if (connections.value() > static_cast<std::size_t>(maxPeers * acceptFactor)) {
    if (replacingHandshakes.value() >= replacingHandshakeLimit ||
        replacingBySource.value(source) >= replacingPerSource || !replaceableSession()) {
      socket->close();
      return;
    }
    admission.replacing = replacingHandshakes.take();
    admission.replacingSource = replacingBySource.take(source);
  }
  admission.source = inboundBySource.take(source);
  admission.connection = connections.take();
  auto handshake = std::make_shared<Handshake>(this, socket, std::move(admission));
  {
    utils::MutexLock lock(handshakesMutex);
    handshakes.push_back(handshake);
  }
  handshake->transition(boost::system::error_code());
}

void Host::startPeerSession(const NodeInfo& peer, std::shared_ptr<TCPSocket> socket, bool outbound,
                            Admission admission) {
  const bool replacing = admission.replacing.held();
  // The inbound slots may have filled with protected sessions meanwhile.
  if (replacing && !replaceableSession()) {
    socket->close();
    return;
  }
  std::shared_ptr<Session> session;
  try {
    const std::string source = socket->remoteAddress();
    SessionSettings settings{options.sessionIdleTimeout, options.frameTimeout,
                             PeerLogLimit(logLimits.input, source),
                             PeerLogLimit(logLimits.session, source), options.peerMemory};
    auto codec = std::make_unique<FmTcpCodec>(settings.inputLog);
    // The address the connection came from or went to, not the advertised
    // one: the session's node is dialled there again should it end.
    NodeInfo learned = peer;
    if (!source.empty()) learned.ip = source;
    socket->watchPeer();
    session = std::make_shared<Session>(socket, std::move(codec), outbound,
                                        logDist(key, peer.id, selfInfo->id), std::move(learned),
                                        std::move(settings));
    onHandshakeSucceed(session, std::move(admission));
    if (!registerSession(session, replacing)) {
      session->close();
      return;
    }
  } catch (const std::exception& e) {
    if (logLimits.accept->allow(""))
      LOG(ERROR) << "Refused peer for want of resources: " << e.what()
                 << ", id: " << peer.id.toString();
    if (session) session->close();  // ends its loop if it had started
    socket->close();
    return;
  }
  session->start();
}

// An id is only claimed, never proved: a session that is live stays and the
// newcomer naming its id is refused, while one gone quiet gives way (its
// peer may have restarted). Two nodes that dial each other at once each
// hold two sessions with the other, one in each direction, before either
// speaks: each keeps the one dialled by the node with the smaller id, so
// both keep the same connection; closing the older one on both sides would
// leave them with none. The live test comes first, so a claimant cannot
// pass for the other end of a crossed dial to push out a live session.
bool Host::olderStays(const Session& older, const Session& newer) const {
  if (older.deliveredWithin(options.liveSessionWindow)) return true;
  const bool crossed = older.outbound != newer.outbound &&
                       std::chrono::steady_clock::now() - older.started < crossedDialWindow;
  if (!crossed) return false;
  const utils::bytes<64>& peer = newer.nodeInfo.id;
  const utils::bytes<64>& olderDialer = older.outbound ? selfInfo->id : peer;
  const utils::bytes<64>& newerDialer = newer.outbound ? selfInfo->id : peer;
  return olderDialer < newerDialer;
}

bool Host::registerSession(const std::shared_ptr<Session>& session, bool replacing) {
  const std::string id = session->nodeInfo.id.toString();
  std::shared_ptr<Session> older;
  std::shared_ptr<Session> displaced;
  bool keepOlder = false;
  {
    utils::MutexLock lock(sessionsMutex);
    std::weak_ptr<Session>& entry = sessions[id];
    older = entry.lock();
    keepOlder = older && !older->closing() && olderStays(*older, *session);
    if (!keepOlder) {
      // A session that went by itself meanwhile has made room already.
      if (replacing && !older) displaced = replaceableLocked();
      entry = session;
    }
  }
  const bool logged = session->sessionLog.allow();
  if (keepOlder) {
    if (logged)
      LOG(INFO) << "Closing the newer session, reason: "
                << Handshake::reasonText(Handshake::duplicateConnect) << ", id: " << id;
    return false;
  }
  if (older) {
    if (logged)
      LOG(INFO) << "Closing the older session, reason: "
                << Handshake::reasonText(Handshake::duplicateConnect) << ", id: " << id;
    older->close();
  }
  if (displaced) {
    if (logged)
      LOG(INFO) << "Inbound slots full, replacing the session of id: "
                << displaced->nodeInfo.id.toString() << " with id: " << id;
    displaced->close();
  }
  return true;
}

void Host::onHandshakeSucceed(std::shared_ptr<Session> session, Admission admission) {
  {
    utils::MutexLock lock(packetLoopsMutex);
    ++packetLoops;
    // Forget the sessions whose loops have ended, so the list stays short.
    std::vector<std::weak_ptr<Session>> live;
    for (auto& weak : loopSessions)
      if (!weak.expired()) live.push_back(std::move(weak));
    live.push_back(session);
    loopSessions.swap(live);
  }
  // Shared only because a thread's body must be copyable; released by the
  // loop thread as it ends, or with the body when no thread starts. The
  // place above the inbound limit goes with the handshake.
  admission.replacing.release();
  admission.replacingSource.release();
  auto place = std::make_shared<Admission>(std::move(admission));
  try {
    options
        .loopThreadStarter([this, session, place]() mutable {
          runPacketLoop(*handler, session);
          onSessionDisconnect(session);
          session.reset();
          *place = Admission();
          packetLoopEnded();
        })
        .detach();
  } catch (...) {
    packetLoopEnded();
    throw;
  }
}

void Host::packetLoopEnded() {
  // Notified under the lock: once the destructor sees the count at zero,
  // no loop thread touches the host any more.
  utils::MutexLock lock(packetLoopsMutex);
  --packetLoops;
  packetLoopsDone.notify_all();
}

void Host::onHandshakeCompleted(const Handshake* handshake) {
  utils::MutexLock lock(handshakesMutex);
  for (auto it = handshakes.begin(); it != handshakes.end();) {
    const auto listed = it->lock();
    if (listed && listed.get() != handshake) {
      ++it;
      continue;
    }
    it = handshakes.erase(it);  // this one, or one that ended long ago
    if (listed) return;
  }
}

bool Host::isHandshaking(const utils::bytes<64>& id) const {
  utils::MutexLock lock(handshakesMutex);
  for (const auto& weak : handshakes) {
    auto handshake = weak.lock();
    if (handshake && handshake->remoteId() == id) return true;
  }
  return false;
}

SessionRef Host::peerSession(const utils::bytes<64>& id) const {
  if (id.isZero()) return {};
  utils::MutexLock lock(sessionsMutex);
  const auto it = sessions.find(id.toString());
  if (it == sessions.end() || it->second.expired()) return {};
  return it->second;
}

bool Host::havePeerSession(const utils::bytes<64>& id) const {
  return !peerSession(id).expired();
}

bool Host::hasSessions() const {
  utils::MutexLock lock(sessionsMutex);
  return !sessions.empty();
}

void Host::onStoredBlock(const SessionRef& session) {
  if (const auto sender = session.lock()) sender->markStoredBlock();
}

void Host::onSessionDisconnect(const std::shared_ptr<Session>& session) {
  const std::string id = session->nodeInfo.id.toString();
  // Not this node's decision: the peer went or the connection failed.
  const bool lost = !session->closing();
  if (session->sessionLog.allow())
    LOG(INFO) << selfInfo->udpPort << "close conn with port: " << session->nodeInfo.udpPort
              << ", id: " << id << " due to Host::onSessionDisconnect";
  session->close();
  {
    utils::MutexLock lock(sessionsMutex);
    const auto it = sessions.find(id);
    // Only this session's own entry: a newer session of the node stays.
    if (it != sessions.end() && !it->second.owner_before(session) &&
        !session.owner_before(it->second)) {
      sessions.erase(it);
    }
  }
  if (lost) redialLater(session->nodeInfo);
}

}  // namespace p2p
}  // namespace dev
