// A session's start, its idle time-out and its frame deadline.
#include <algorithm>

#include <glog/logging.h>

#include "p2p/Session.h"

namespace dev {
namespace p2p {

void Session::start() {
  if (memory) memory->enter(shared_from_this());
  armIdleTimer();
  do_read();
}

void Session::armIdleTimer() {
  // One expiry per time-out at most: frames cut meanwhile only move the
  // deadline, which the expiry then finds later than now.
  idleTimer.expires_at(lastFrame + idleTimeout);
  idleTimer.async_wait(
      [self = shared_from_this()](const boost::system::error_code& ec) { self->onIdleTimer(ec); });
}

void Session::onIdleTimer(const boost::system::error_code& ec) {
  if (ec || closed) return;
  // Frames waiting for a slow consumer are not the peer's idleness.
  if (inboxWaiting()) lastFrame = std::chrono::steady_clock::now();
  if (std::chrono::steady_clock::now() - lastFrame < idleTimeout) {
    armIdleTimer();
    return;
  }
  disconnect("Session idle");
}

void Session::armFrameTimer() {
  frameTimer.expires_at(std::max(lastFrame, unfinishedSince) + frameTimeout);
  frameTimer.async_wait(
      [self = shared_from_this()](const boost::system::error_code& ec) { self->onFrameTimer(ec); });
}

void Session::onFrameTimer(const boost::system::error_code& ec) {
  // Input that ended its frames meanwhile re-arms when it holds one again.
  if (ec || closed || !unfinished) return;
  // Frames waiting for a slow consumer are not the peer's delay.
  if (inboxWaiting()) lastFrame = std::chrono::steady_clock::now();
  if (std::chrono::steady_clock::now() - std::max(lastFrame, unfinishedSince) < frameTimeout) {
    armFrameTimer();
    return;
  }
  disconnect("Frame not completed in time");
}

bool Session::inboxWaiting() {
  utils::MutexLock lock(inboxMutex);
  return !inbox.empty();
}

}  // namespace p2p
}  // namespace dev
