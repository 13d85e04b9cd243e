// Bounds the log lines that input from outside (peers, clients) can cause,
// so that no sender controls the volume of the node's log: per source (an
// address, or any key the caller chooses) and over all sources together,
// each within a fixed window.
//
// A caller asks allow(source) before writing a line it may be made to
// write, and writes it only on true. In a window each source is allowed
// perSource lines and all sources together `overall` lines. A refusal is
// told once: the first refusal of a source in a window writes the INFO
// line "Further <kind> lines from <source> are suppressed for <s> s" (this
// line counts against the overall bound; once that is spent it is not
// written), and the first refusal for the overall bound writes "Further
// <kind> lines are suppressed for <s> s". So a window holds at most
// `overall` + 1 lines of a kind, whatever the number of sources.
//
// Used by the peer-to-peer host (handshakes, accepts, sessions, frames) and
// by core (refused blocks, full pools), each kind with its own limit.
// Thread-safe: allow() may be called from any thread. Neither copyable nor
// movable.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>

#include "utils/Mutex.h"

namespace dev {
namespace utils {

class LogLimit {
 public:
  using Clock = std::chrono::steady_clock;

  // Lines one source may cause per window by default: enough to show what
  // a broken or hostile sender does.
  static constexpr std::size_t defaultPerSource = 10;
  // Lines of one kind per window by default, over all sources. The longest
  // line a sender can cause is about 1.1 KB (a prefix and 256 bytes of its
  // text, each escaped to four characters): 60 a minute stay under 70 KB,
  // within the 100 KB a minute that a sustained attack of one kind may add.
  static constexpr std::size_t defaultOverall = 60;
  // The window: one minute, so a sender that keeps failing is seen again
  // every minute for as long as it goes on.
  static constexpr std::chrono::seconds defaultWindow{60};

  // `kind` names the lines in the suppression lines ("handshake", say).
  explicit LogLimit(std::string kind, std::size_t perSource = defaultPerSource,
                    std::size_t overall = defaultOverall,
                    std::chrono::seconds window = defaultWindow);
  LogLimit(const LogLimit&) = delete;
  LogLimit& operator=(const LogLimit&) = delete;

  // True when a line caused by `source` may be written now (see above).
  bool allow(const std::string& source, Clock::time_point now = Clock::now()) EXCLUDES(countsMutex);

  const std::string kind;
  const std::size_t perSource;
  const std::size_t overall;
  const std::chrono::seconds window;

 private:
  struct SourceCount {
    std::size_t lines = 0;
    bool told = false;
  };
  // Seconds left in the window, for the suppression lines.
  long long secondsLeft(Clock::time_point now) const REQUIRES(countsMutex);

  // A leaf lock, never held while logging.
  Mutex countsMutex;
  Clock::time_point windowStart GUARDED_BY(countsMutex);
  bool started GUARDED_BY(countsMutex) = false;
  // Written in this window, suppression lines included.
  std::size_t lines GUARDED_BY(countsMutex) = 0;
  bool overallTold GUARDED_BY(countsMutex) = false;
  // Only sources allowed a line this window: at most `overall` entries.
  std::unordered_map<std::string, SourceCount> sources GUARDED_BY(countsMutex);
};

}  // namespace utils
}  // namespace dev
