#include "core/Clock.h"

#include <chrono>
#include <thread>

namespace dev {
namespace core {

namespace {

constexpr int64_t kNanosecondsPerSecond = 1000000000;

class SystemClock : public Clock {
 public:
  int64_t nowNanoseconds() const override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  void sleepUntil(int64_t deadline) const override {
    // sleep_until resumes after a signal and measures against the wall
    // clock, so one call covers the whole rest.
    const std::chrono::system_clock::time_point target{
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds(deadline))};
    std::this_thread::sleep_until(target);
  }

  void sleepFor(int64_t duration) const override {
    std::this_thread::sleep_for(std::chrono::nanoseconds(duration));
  }
};

}  // namespace

uint64_t Clock::nowSeconds() const {
  const int64_t now = nowNanoseconds();
  return now <= 0 ? 0 : static_cast<uint64_t>(now / kNanosecondsPerSecond);
}

std::shared_ptr<const Clock> systemClock() {
  // Never destroyed: detached threads may use it until the process ends.
  static const auto* const clock =
      new std::shared_ptr<const Clock>(std::make_shared<SystemClock>());
  return *clock;
}

}  // namespace core
}  // namespace dev
