/*
 * Bounds log lines per source and in total within a window, which starts with a request and is
 * replaced by the first request after it ends.
 */
#include "p2p/DatagramLogLimit.h"

#include <glog/logging.h>

#include <utility>

#include "utils/logText.h"

namespace dev {
namespace p2p {

constexpr std::chrono::seconds DatagramLogLimit::window;

DatagramLogLimit::DatagramLogLimit(std::string subject) : subject(std::move(subject)) {}

long DatagramLogLimit::secondsLeft(Clock::time_point now) const {
  // Rounded up, so 0.2 s left reads as 1 s.
  return static_cast<long>(
      std::chrono::ceil<std::chrono::seconds>(window - (now - windowStart)).count());
}

bool DatagramLogLimit::allow(const std::string& source, Clock::time_point now) {
  if (!started || now - windowStart >= window) {
    started = true;
    windowStart = now;
    logged = 0;
    toldOverall = false;
    perSource.clear();
  }
  if (logged >= linesPerWindow) {
    if (!toldOverall) {
      toldOverall = true;
      LOG(INFO) << "Further lines of " << subject << " are suppressed for " << secondsLeft(now)
                << " s";
    }
    return false;
  }
  std::size_t& lines = perSource[source];
  // If linesPerSource were 3, calls one to three return true, the fourth logs the notice and
  // leaves lines at 4, and later calls stop here silently.
  if (lines > linesPerSource) return false;
  ++logged;
  if (lines++ < linesPerSource) return true;
  LOG(INFO) << "Further lines of " << subject << " from " << utils::forLog(source)
            << " are suppressed for " << secondsLeft(now) << " s";
  return false;
}

}  // namespace p2p
}  // namespace dev
