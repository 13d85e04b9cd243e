// The host's budget for the memory peers make it hold: every session's
// input buffers (read buffer and codec ring, so unfinished frames) and the
// unicast answers queued for it (fresh serialisations made for that peer
// alone; a broadcast's one buffer is shared by every session and not
// charged here). All sessions together stay under the budget: a charge
// that takes the total above it names the session to close, the one that
// holds the most among those not already closing, so a few peers that
// hold much cannot make the node drop the many that hold little.
//
// Owned by the host (shared with its sessions); sessions enter at their
// start and charge as their buffers change. Thread-safe: every call may be
// made from any thread. Neither copyable nor movable.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "utils/Mutex.h"

namespace dev {
namespace p2p {

class Session;

class PeerMemory {
 public:
  // The budget of a node: far above what honest peers hold at once (a few
  // blocks in flight each), far below a node's memory. Even when every
  // session holds an unfinished frame of the largest size, the node holds at
  // most this.
  static constexpr std::size_t defaultBudget = 256u << 20;

  explicit PeerMemory(std::size_t budget = defaultBudget) : budget(budget) {}
  PeerMemory(const PeerMemory&) = delete;
  PeerMemory& operator=(const PeerMemory&) = delete;

  // Lists a session among those that may be chosen to close.
  void enter(const std::shared_ptr<Session>& session);
  // Adds delta (negative: gives back) to a holder's count `held` and to the
  // total. When the bytes of the sessions not closing then exceed the
  // budget, returns the one of them holding the most, for the caller to
  // close; otherwise null.
  std::shared_ptr<Session> charge(std::atomic<std::size_t>& held, std::ptrdiff_t delta);
  // Bytes charged now, over all holders.
  std::size_t total() const { return charged.load(); }

  const std::size_t budget;

 private:
  std::shared_ptr<Session> choose() EXCLUDES(sessionsMutex);

  std::atomic<std::size_t> charged{0};
  // Guards sessions; a leaf lock.
  utils::Mutex sessionsMutex;
  std::vector<std::weak_ptr<Session>> sessions GUARDED_BY(sessionsMutex);
};

}  // namespace p2p
}  // namespace dev
