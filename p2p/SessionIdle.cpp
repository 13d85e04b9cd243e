// A session's start and its idle time-out.
#include <glog/logging.h>

#include "p2p/Session.h"

namespace dev {
namespace p2p {

void Session::start() {
  armIdleTimer();
  do_read();
}

void Session::armIdleTimer() {
  // One expiry per time-out at most: frames cut meanwhile only move the
  // deadline, which the expiry then finds later than now.
  idleTimer.expires_at(lastFrame + idleTimeout);
  idleTimer.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    self->onIdleTimer(ec);
  });
}

void Session::onIdleTimer(const boost::system::error_code& ec) {
  if (ec || closed) return;
  // Frames waiting for a slow consumer are not the peer's idleness.
  if (inboxWaiting()) lastFrame = std::chrono::steady_clock::now();
  if (std::chrono::steady_clock::now() - lastFrame < idleTimeout) {
    armIdleTimer();
    return;
  }
  LOG(INFO) << "Session idle, disconnecting id: " << nodeInfo.id.toString();
  closeRequested.store(true);
  shutdown();
}

bool Session::inboxWaiting() {
  std::lock_guard<std::mutex> lock(inboxMutex);
  return !inbox.empty();
}

}  // namespace p2p
}  // namespace dev
