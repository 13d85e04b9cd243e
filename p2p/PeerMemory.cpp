#include "p2p/PeerMemory.h"

#include <algorithm>

#include "p2p/Session.h"

namespace dev {
namespace p2p {

void PeerMemory::enter(const std::shared_ptr<Session>& session) {
  utils::MutexLock lock(sessionsMutex);
  // Ended sessions go as new ones come, so the list stays short.
  sessions.erase(std::remove_if(sessions.begin(), sessions.end(),
                                [](const std::weak_ptr<Session>& weak) { return weak.expired(); }),
                 sessions.end());
  sessions.push_back(session);
}

std::shared_ptr<Session> PeerMemory::charge(std::atomic<std::size_t>& held, std::ptrdiff_t delta) {
  if (delta >= 0) {
    held.fetch_add(static_cast<std::size_t>(delta));
    charged.fetch_add(static_cast<std::size_t>(delta));
  } else {
    held.fetch_sub(static_cast<std::size_t>(-delta));
    charged.fetch_sub(static_cast<std::size_t>(-delta));
    return nullptr;
  }
  return charged.load() > budget ? choose() : nullptr;
}

std::shared_ptr<Session> PeerMemory::choose() {
  utils::MutexLock lock(sessionsMutex);
  // Sessions already closing give their bytes back soon: only the others
  // count, or one excess would close several sessions.
  std::size_t open = 0;
  std::shared_ptr<Session> largest;
  for (const auto& weak : sessions) {
    auto session = weak.lock();
    if (!session || session->closing()) continue;
    open += session->heldBytes();
    if (!largest || session->heldBytes() > largest->heldBytes()) largest = std::move(session);
  }
  return open > budget ? largest : nullptr;
}

}  // namespace p2p
}  // namespace dev
