// Bounds the log lines one peer's input can cause, so that no peer controls
// the volume of the node's log: a flood of bad frames writes a few lines
// and then nothing until the next window.
//
// Each session has its own limits, one per thread that logs its input (the
// codec's on the network thread, the packet loop's on the loop thread).
// Not thread-safe: each limit is used by one thread. Copyable.
#pragma once

#include <chrono>
#include <cstddef>

namespace dev {
namespace p2p {

class PeerLogLimit {
 public:
  using Clock = std::chrono::steady_clock;

  // Incidents (each a dropped frame or piece, logged with its one or two
  // lines) written per window: enough to show what a broken or hostile
  // peer does, few enough that a node with every session slot held by a
  // flooding peer still writes a readable log.
  static constexpr std::size_t incidentsPerWindow = 10;
  // The window: one minute, so a peer that keeps failing is seen again
  // every minute for as long as it stays.
  static constexpr std::chrono::seconds window{60};

  // True when the incident may be logged now. The first one refused in a
  // window writes the INFO line "Further lines caused by this peer are
  // suppressed for <s> s".
  bool allow(Clock::time_point now = Clock::now());

 private:
  Clock::time_point windowStart{};
  std::size_t logged = 0;
  bool started = false;
};

}  // namespace p2p
}  // namespace dev
