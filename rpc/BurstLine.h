// One log line per burst of events that a client can repeat at will: an
// event tells whether it comes after a quiet time without one, and only
// such an event writes its line.
//
// Used on the JSON-RPC server's worker thread only; not thread-safe.
#pragma once

#include <chrono>
#include <optional>

namespace dev {
namespace rpc {

class BurstLine {
 public:
  using Clock = std::chrono::steady_clock;

  // Bursts end after this long without an event: a client that repeats
  // one (holding the connection cap, say) is told of about once per
  // request deadline, whatever its rate.
  static constexpr std::chrono::seconds kQuiet{10};

  // Records an event at `now`: true when none came in the kQuiet before
  // (the first event always).
  bool note(Clock::time_point now) {
    const bool first = !last || now - *last >= kQuiet;
    last = now;
    return first;
  }

 private:
  std::optional<Clock::time_point> last;
};

}  // namespace rpc
}  // namespace dev
