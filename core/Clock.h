// The time source of the consensus engine: the wall clock in nanoseconds
// since the Unix epoch, and waits measured on it.
//
// The running node uses systemClock(); tests give the engine a clock of
// their own so that slots, rounds and proposal timestamps do not depend on
// the wall clock. Implementations must allow every operation from any
// thread. Neither copyable nor movable; shared by pointer.
#pragma once

#include <cstdint>
#include <memory>

namespace dev {
namespace core {

class Clock {
 public:
  Clock() = default;
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;
  virtual ~Clock() = default;

  // Nanoseconds since the Unix epoch.
  virtual int64_t nowNanoseconds() const = 0;
  // Returns once the clock has reached `deadline` (nanoseconds since the
  // epoch); at once when it has already.
  virtual void sleepUntil(int64_t deadline) const = 0;
  // Returns after `duration` nanoseconds.
  virtual void sleepFor(int64_t duration) const = 0;

  // Whole seconds since the epoch, the fraction dropped (0 before it).
  uint64_t nowSeconds() const;
};

// The system (wall) clock; one shared instance for the process.
std::shared_ptr<const Clock> systemClock();

}  // namespace core
}  // namespace dev
