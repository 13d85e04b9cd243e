/*
 * Turns clock time into a slot number in saturating integer nanoseconds. The thread sleeps until
 * the slot after the counter begins, and update() then recomputes the count from the clock, so a
 * sleep that ends early or late does no harm.
 */
#include "core/SlotClock.h"

#include <limits>
#include <thread>

#include "core/saturating.h"

namespace dev {
namespace core {

namespace {

constexpr int64_t kNanosecondsPerSecond = 1000000000;
constexpr int64_t kMaxNs = std::numeric_limits<int64_t>::max();

// Seconds to nanoseconds, stopping at the largest value instead of wrapping
// (a genesis time past the year 2262 then simply never begins).
int64_t secondsToNs(uint64_t seconds) {
  // Compared before multiplying: 9,223,372,036 seconds is the largest value whose product still
  // fits.
  return seconds > static_cast<uint64_t>(kMaxNs / kNanosecondsPerSecond)
             ? kMaxNs
             : static_cast<int64_t>(seconds) * kNanosecondsPerSecond;
}

}  // namespace

SlotClock::SlotClock(uint64_t genesisTimestamp, int64_t slotLength,
                     std::shared_ptr<const Clock> clock, Wake* wake)
    : genesisNs(secondsToNs(genesisTimestamp)),
      slotNs(slotLength < 1 ? kNanosecondsPerSecond
                            : secondsToNs(static_cast<uint64_t>(slotLength))),
      clock(std::move(clock)),
      wake(wake) {}

int64_t SlotClock::slotBegin(uint64_t n) const {
  if (n == 0) return std::numeric_limits<int64_t>::min();
  const uint64_t slotsBefore = n - 1;
  if (slotsBefore > static_cast<uint64_t>((kMaxNs - genesisNs) / slotNs)) return kMaxNs;
  return genesisNs + static_cast<int64_t>(slotsBefore) * slotNs;
}

void SlotClock::update() {
  const int64_t now = clock->nowNanoseconds();
  // Division truncates toward zero, so without this return half a slot before genesis would
  // already count as slot 1.
  if (now < genesisNs) return;
  // With 10 s slots, 25 s after genesis gives 2 + 1 = 3.
  const uint64_t begun = static_cast<uint64_t>((now - genesisNs) / slotNs) + 1;
  uint64_t current = counter.load();
  while (begun > current) {
    // A failed exchange reloads current, so the loop ends once another thread has counted as far.
    if (counter.compare_exchange_weak(current, begun)) {
      wake->signal();
      return;
    }
  }
}

void SlotClock::start(const std::atomic<bool>* stop) {
  std::thread([this, stop] {
    while (!stop->load()) {
      clock->sleepUntil(slotBegin(saturatingAdd(counter.load(), 1)));
      update();
    }
  }).detach();
}

}  // namespace core
}  // namespace dev
