// The host's outbound connection management: the connect thread's turns,
// the choice of a bucket to dial into or drop from, and the dial itself.
#include <boost/asio/post.hpp>
#include <glog/logging.h>

#include "p2p/ConnectChoice.h"
#include "p2p/Host.h"
#include "p2p/OutboundSpread.h"

namespace dev {
namespace p2p {

// Keeps the outbound sessions spread over the node table's buckets, one change a turn.
// connectThread pauses, then connectTurn gets from nodeToChange a bucket to dial into and perhaps
// one to drop from, and nodeToConnect picks the node. The dial runs through connect, connectNow
// and onConnected, which hands the socket to a Handshake. The set dialing, guarded by
// handshakesMutex, holds the node's id from connect until the handshake is listed or the dial
// fails. Where both locks are held, handshakesMutex is taken before sessionsMutex.
std::vector<std::shared_ptr<Session>> Host::outboundSessions() const {
  std::vector<std::shared_ptr<Session>> outbound;
  utils::MutexLock lock(sessionsMutex);
  for (const auto& entry : sessions) {
    auto session = entry.second.lock();
    if (session && session->outbound) outbound.push_back(std::move(session));
  }
  return outbound;
}

namespace {

// The result indexes nodeToChange's arrays unchecked, so it must stay below connectBuckets.
int bucketOf(const Session& session) {
  return static_cast<int>(Table::bucketIndexAtDistance(static_cast<unsigned>(session.logDistance)));
}

// A session the bucket sweep may close: one whose peer has not delivered a
// block that was stored, so a proven peer is never traded for an id that
// merely sits in a lower bucket.
bool sweepMayClose(const Session& session) {
  return !session.deliveredStoredBlock();
}

}  // namespace

// Proven peers count towards a bucket's share but cannot be dropped: with three outbound sessions,
// two of them proven, counts is 3 and closable 1; were all three proven, closable would be 0 and
// the bucket not closable.
int64_t Host::nodeToChange() const {
  std::array<int, connectBuckets> counts{};
  std::array<int, connectBuckets> closable{};
  const auto outbound = outboundSessions();
  for (const auto& session : outbound) {
    ++counts[bucketOf(*session)];
    if (sweepMayClose(*session)) ++closable[bucketOf(*session)];
  }
  std::array<int, connectBuckets> wanted{};
  const auto shares = nodeTable->nodeCountBucketWanted(static_cast<unsigned>(maxPeers));
  for (int k = 0; k < connectBuckets; ++k) wanted[k] = shares[k];
  const bool full = outbound.size() >= static_cast<std::size_t>(maxPeers);
  return packConnectChoice(chooseConnectChange(
      counts, wanted, full, [this](int k) { return nodeToConnect(k) != nullptr; },
      [&closable](int k) { return closable[k] > 0; }));
}

// Returns the first entry that passes every test, or null. The answer may be stale once the locks
// are released, so connect tests the id again.
std::shared_ptr<Node> Host::nodeToConnect(int bucketIndex) const {
  Bucket* bucket =
      bucketIndex < 0 ? nullptr : nodeTable->bucket(static_cast<unsigned>(bucketIndex));
  if (!bucket) return nullptr;
  // A copy, so no bucket lock is held with the host's locks.
  const std::vector<std::shared_ptr<Node>> entries = bucket->entriesCopy();
  // Filled from the outbound sessions of all buckets, not just this one.
  OutboundSpread spread;
  for (const auto& session : outboundSessions()) spread.add(session->nodeInfo);
  const auto now = std::chrono::system_clock::now();
  for (const auto& node : entries) {
    // lastAttempt is stamped when a dial ends, so the pause runs from its outcome, not its start.
    if (now - node->lastAttempt.load() < redialPause) continue;
    if (!spread.allows(*node->nodeInfo)) continue;
    const utils::bytes<64>& id = node->nodeInfo->id;
    const std::string hex = id.toString();
    utils::MutexLock handshakesLock(handshakesMutex);
    if (dialing.count(hex)) continue;
    bool handshaking = false;
    for (const auto& weak : handshakes) {
      auto handshake = weak.lock();
      if (handshake && handshake->remoteId() == id) handshaking = true;
    }
    if (handshaking) continue;
    utils::MutexLock sessionsLock(sessionsMutex);
    if (!sessions.count(hex)) return node;
  }
  return nullptr;
}

void Host::connect(std::shared_ptr<Node> node) {
  const utils::bytes<64>& id = node->nodeInfo->id;
  if (id.isZero() || id == selfInfo->id || havePeerSession(id)) return;
  {
    utils::MutexLock lock(handshakesMutex);
    // The insertion claims the id, so of two simultaneous callers only one goes on.
    if (!dialing.insert(id.toString()).second) return;  // already being dialled
    for (const auto& weak : handshakes) {
      auto handshake = weak.lock();
      if (handshake && handshake->remoteId() == id) {
        // The claim was made before this scan; left behind, it would block every later dial to the
        // id.
        dialing.erase(id.toString());
        return;
      }
    }
  }
  boost::asio::post(ioContext, [this, node] { connectNow(node); });
}

void Host::connectNow(std::shared_ptr<Node> node) {
  boost::system::error_code ec;
  // With ec passed, bad address text is reported here instead of thrown out of the network
  // thread's handler.
  const auto address = boost::asio::ip::make_address(node->nodeInfo->ip, ec);
  if (ec) {
    forgetDial(node->nodeInfo->id);  // unreadable address: abandoned silently
    return;
  }
  const boost::asio::ip::tcp::endpoint endpoint(address, node->nodeInfo->tcpPort);
  auto socket = std::make_shared<TCPSocket>(ioContext);
  // The give-up timer; `connected` keeps it from closing a socket that has
  // just connected (both completions may be queued at once).
  auto timer = std::make_shared<boost::asio::steady_timer>(ioContext, dialTimeout);
  auto connected = std::make_shared<bool>(false);
  timer->async_wait([socket, connected](const boost::system::error_code& wait) {
    if (!wait && !*connected) socket->close();
  });
  // The handler holds the timer: otherwise it would be destroyed as connectNow returns, cancelling
  // the wait and leaving the dial without its time limit.
  socket->socket.async_connect(
      endpoint, [this, node, socket, timer, connected](const boost::system::error_code& result) {
        *connected = true;
        timer->cancel();
        onConnected(node, socket, result);
      });
}

void Host::onConnected(std::shared_ptr<Node> node, std::shared_ptr<TCPSocket> socket,
                       const boost::system::error_code& ec) {
  // Stamped on success and failure alike. Only nodeToConnect reads it; connect does not, so
  // redials keep their own pauses.
  node->lastAttempt = std::chrono::system_clock::now();
  if (ec) {
    LOG(ERROR) << "Connection failed to node " << node->info();
    forgetDial(node->nodeInfo->id);
    return;
  }
  try {
    Admission admission;
    admission.connection = connections.take();
    auto handshake =
        std::make_shared<Handshake>(this, socket, node->nodeInfo, std::move(admission));
    {
      // Both changes share one lock, so a scan finds the id in dialing or in handshakes, with no
      // gap between.
      utils::MutexLock lock(handshakesMutex);
      dialing.erase(node->nodeInfo->id.toString());
      handshakes.push_back(handshake);
    }
    // Called with the lock released, because onHandshakeCompleted takes handshakesMutex.
    handshake->transition(boost::system::error_code());
  } catch (const std::exception& e) {
    LOG(ERROR) << "Dial given up for want of resources: " << e.what() << ", node " << node->info();
    // Harmless if the id was already erased above.
    forgetDial(node->nodeInfo->id);
    socket->close();
  }
}

void Host::forgetDial(const utils::bytes<64>& id) {
  utils::MutexLock lock(handshakesMutex);
  dialing.erase(id.toString());
}

void Host::dropOutbound(int bucketIndex) {
  std::shared_ptr<Session> surplus;
  {
    utils::MutexLock lock(sessionsMutex);
    for (const auto& entry : sessions) {
      auto session = entry.second.lock();
      if (session && session->outbound && bucketOf(*session) == bucketIndex &&
          sweepMayClose(*session)) {
        surplus = std::move(session);
        break;
      }
    }
  }
  // Closed outside the lock, as onSessionDisconnect takes sessionsMutex.
  if (surplus) surplus->close();
}

void Host::connectTurn(std::list<std::future<void>>& dials) {
  const ConnectChoice choice = unpackConnectChoice(nodeToChange());
  if (choice.connect != -1) {
    // The node is found before anything is dropped, so no session is given up when the bucket has
    // no candidate left.
    if (auto node = nodeToConnect(choice.connect)) {
      if (choice.drop != -1) dropOutbound(choice.drop);
      // The task only hands the dial to the network thread.
      dials.push_back(std::async(std::launch::async, [this, node] { connect(node); }));
    }
  }
  dials.remove_if([](const std::future<void>& dial) {
    return dial.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  });
}

void Host::connectThread() {
  std::list<std::future<void>> dials;
  while (!stopFlag->load() && pause(options.connectInterval)) {
    connectTurn(dials);
    ++connectTurnsDone;
  }
}

bool Host::pause(std::chrono::milliseconds duration) {
  // A fixed deadline keeps early wake-ups from lengthening the pause: woken after 1000 of 3000 ms,
  // it waits only the remaining 2000.
  const auto deadline = std::chrono::steady_clock::now() + duration;
  utils::UniqueLock lock(stopMutex);
  while (!stopping)
    if (stopCondition.wait_until(lock, deadline) == std::cv_status::timeout) return !stopping;
  return false;
}

}  // namespace p2p
}  // namespace dev
