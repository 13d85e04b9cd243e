/*
 * Decides under one lock whether a line may be written, counting per source and overall in a
 * window that restarts lazily, and logs the suppression notice itself after unlocking.
 */
#include "utils/LogLimit.h"

#include <utility>

#include <glog/logging.h>

#include "utils/logText.h"

namespace dev {
namespace utils {

LogLimit::LogLimit(std::string kind, std::size_t perSource, std::size_t overall,
                   std::chrono::seconds window)
    : kind(std::move(kind)), perSource(perSource), overall(overall), window(window) {}

long long LogLimit::secondsLeft(Clock::time_point now) const {
  // Rounds up, so 59.5 s into a 60 s window gives 1; allow() restarts an expired window first,
  // which keeps the result above 0.
  return std::chrono::ceil<std::chrono::seconds>(window - (now - windowStart)).count();
}

bool LogLimit::allow(const std::string& source, Clock::time_point now) {
  enum class Tell { nothing, source, overall } tell = Tell::nothing;
  long long left = 0;
  {
    MutexLock lock(countsMutex);
    if (!started || now - windowStart >= window) {
      started = true;
      windowStart = now;
      lines = 0;
      overallTold = false;
      sources.clear();
    }
    left = secondsLeft(now);
    // Tested before the map is touched: a new entry always comes with a counted line, which bounds
    // the map. With limits 10 and 60, five noisy sources use 55 lines and a sixth gets 5.
    if (lines >= overall) {
      if (overallTold) return false;
      overallTold = true;
      tell = Tell::overall;
    } else {
      SourceCount& count = sources[source];
      if (count.lines < perSource) {
        ++count.lines;
        ++lines;
        return true;
      }
      if (count.told) return false;
      count.told = true;
      ++lines;  // the suppression line is a line of this kind
      tell = Tell::source;
    }
  }
  if (tell == Tell::source) {
    LOG(INFO) << "Further " << kind << " lines from " << forLog(source) << " are suppressed for "
              << left << " s";
  } else {
    LOG(INFO) << "Further " << kind << " lines are suppressed for " << left << " s";
  }
  return false;
}

}  // namespace utils
}  // namespace dev
