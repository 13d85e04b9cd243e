// Redials of peers whose session ended without this node closing it: the
// peer went, or its connection failed or timed out.
#include <algorithm>

#include <boost/asio/post.hpp>

#include "p2p/Host.h"

namespace dev {
namespace p2p {

void Host::redialLater(const NodeInfo& peer) {
  if (peer.id.isZero() || peer.ip.empty() || stopFlag->load()) return;
  boost::asio::post(ioContext, [this, peer] { startRedial(peer); });
}

void Host::startRedial(const NodeInfo& peer) {
  const std::string id = peer.id.toString();
  if (redials.count(id) || redials.size() >= redialLimit) return;
  Redial& redial = redials[id];
  redial.node = std::make_shared<Node>(peer);
  // The node with the larger id waits a second more, so that two nodes
  // that lost each other do not dial each other at once.
  redial.pause = firstRedialPause;
  if (peer.id < selfInfo->id) redial.pause += firstRedialPause;
  redial.until = std::chrono::steady_clock::now() + redialSpan;
  redial.timer = std::make_unique<boost::asio::steady_timer>(ioContext);
  armRedial(id);
}

void Host::armRedial(const std::string& id) {
  Redial& redial = redials.at(id);
  redial.timer->expires_after(redial.pause);
  redial.timer->async_wait([this, id](const boost::system::error_code& ec) {
    if (!ec) redialTurn(id);
  });
}

void Host::redialTurn(const std::string& id) {
  const auto it = redials.find(id);
  if (it == redials.end()) return;
  Redial& redial = it->second;
  if (stopFlag->load() || havePeerSession(redial.node->nodeInfo->id) ||
      std::chrono::steady_clock::now() >= redial.until) {
    redials.erase(it);
    return;
  }
  // Does nothing while a dial or a handshake with the peer is under way.
  connect(redial.node);
  redial.pause = std::min<std::chrono::milliseconds>(redial.pause * 2, maxRedialPause);
  armRedial(id);
}

}  // namespace p2p
}  // namespace dev
