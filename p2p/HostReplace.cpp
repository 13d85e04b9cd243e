// The rule by which a newcomer may take the place of an inbound session
// while the inbound slots are full: of the inbound sessions that have never
// delivered a block that was stored, the one registered longest ago gives
// way. Outbound sessions, and sessions that delivered a stored block, stay.
#include "p2p/Host.h"

namespace dev {
namespace p2p {

std::shared_ptr<Session> Host::replaceableSession() const {
  utils::MutexLock lock(sessionsMutex);
  return replaceableLocked();
}

std::shared_ptr<Session> Host::replaceableLocked() const {
  std::shared_ptr<Session> oldest;
  for (const auto& entry : sessions) {
    auto session = entry.second.lock();
    if (!session || session->outbound || session->deliveredStoredBlock() || session->closing())
      continue;
    if (!oldest || session->started < oldest->started) oldest = std::move(session);
  }
  return oldest;
}

}  // namespace p2p
}  // namespace dev
