#include "p2p/PeerLogLimit.h"

#include <glog/logging.h>

namespace dev {
namespace p2p {

bool PeerLogLimit::allow(Clock::time_point now) {
  if (!started || now - windowStart >= window) {
    started = true;
    windowStart = now;
    logged = 0;
  }
  if (logged < incidentsPerWindow) {
    ++logged;
    return true;
  }
  if (logged == incidentsPerWindow) {
    ++logged;  // told once per window
    const auto left = std::chrono::ceil<std::chrono::seconds>(window - (now - windowStart));
    LOG(INFO) << "Further lines caused by this peer are suppressed for " << left.count() << " s";
  }
  return false;
}

}  // namespace p2p
}  // namespace dev
