// Bounds the log lines that discovery datagrams can cause, per source
// address and in all, so that no sender (and no crowd of spoofed senders)
// controls the volume of the node's log: a flood writes a few lines, one
// suppression line, and then nothing until the next window.
//
// Owned by the thread whose lines it bounds (the UDP dispatch thread for
// received datagrams, the UDP send thread for failed sends); not
// thread-safe. Copyable.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>

namespace dev {
namespace p2p {

class DatagramLogLimit {
 public:
  using Clock = std::chrono::steady_clock;

  // Lines one source address may cause per window: enough to show what it
  // sends, as for a TCP peer.
  static constexpr std::size_t linesPerSource = 10;
  // Lines of all sources together per window, suppression lines included:
  // at most about 1.1 kB each (a cut, escaped text and the log prefix),
  // this keeps a sustained flood near 60 kB of log a minute.
  static constexpr std::size_t linesPerWindow = 50;
  // The window: one minute, so a sender that keeps failing is seen again
  // every minute.
  static constexpr std::chrono::seconds window{60};

  // `subject` names what the lines are about in the suppression lines.
  explicit DatagramLogLimit(std::string subject);

  // True when a line caused by `source` may be logged now. The first line
  // refused for a source in a window writes INFO "Further lines of
  // <subject> from <source> are suppressed for <s> s" (while the overall
  // allowance lasts); the first refused once the overall allowance is
  // spent writes "Further lines of <subject> are suppressed for <s> s".
  bool allow(const std::string& source, Clock::time_point now = Clock::now());

 private:
  long secondsLeft(Clock::time_point now) const;

  std::string subject;
  Clock::time_point windowStart{};
  bool started = false;
  // Lines written in this window, suppression lines included.
  std::size_t logged = 0;
  bool toldOverall = false;
  // Lines per source in this window; a source enters only with a line
  // written, so it holds at most linesPerWindow sources.
  std::unordered_map<std::string, std::size_t> perSource;
};

}  // namespace p2p
}  // namespace dev
