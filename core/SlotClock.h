// The consensus slot clock: counts the slots of `slotLength` seconds begun
// since the genesis timestamp. The counter is 0 before the genesis time and
// floor((now - genesis) / slotLength) + 1 from then on, so slot 1 begins at
// the genesis timestamp and a node started late counts every missed slot
// at once.
//
// Owned by the consensus engine. The running node calls start(), whose
// detached thread sleeps until each next slot begins and then updates the
// counter until the stop flag is set; a test calls update() itself after
// moving its clock. Each rise of the counter signals the engine's wake, so
// the consensus loop sleeps until a slot begins instead of polling.
// update() and slot() may be called from any thread (the consensus loop
// also updates once when it starts). Neither copyable nor movable.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/Clock.h"
#include "core/Wake.h"

namespace dev {
namespace core {

class SlotClock {
 public:
  // slotLength must be at least 1 second (the engine refuses less);
  // `wake` (not null) must outlive the clock.
  SlotClock(uint64_t genesisTimestamp, int64_t slotLength, std::shared_ptr<const Clock> clock,
            Wake* wake);
  SlotClock(const SlotClock&) = delete;
  SlotClock& operator=(const SlotClock&) = delete;

  // Starts the detached slot thread; it ends when *stop is true after a wake.
  // The clock must outlive the thread (the engine lives for the process).
  void start(const std::atomic<bool>* stop);
  // Counts every slot whose beginning the clock has reached; never lowers
  // it. A rise signals the wake.
  void update();
  // The number of slots begun since the genesis timestamp.
  uint64_t slot() const { return counter.load(); }
  // Nanoseconds since the epoch at which slot `n` begins (saturated).
  int64_t slotBegin(uint64_t n) const;

 private:
  const int64_t genesisNs;  // the genesis timestamp in nanoseconds (saturated)
  const int64_t slotNs;     // the slot length in nanoseconds
  const std::shared_ptr<const Clock> clock;
  Wake* const wake;
  std::atomic<uint64_t> counter{0};
};

}  // namespace core
}  // namespace dev
