/*
 * Guards an event count with a mutex and sleeps on it through a condition variable.
 */
#include "core/Wake.h"

namespace dev {
namespace core {

void Wake::signal() {
  {
    utils::MutexLock lock(mutex);
    ++events;
  }
  // After the lock is released, so a woken thread need not wait for the signaller.
  changed.notify_all();
}

uint64_t Wake::count() const {
  utils::MutexLock lock(mutex);
  return events;
}

uint64_t Wake::waitPast(uint64_t seen) {
  utils::UniqueLock lock(mutex);
  ++asleep;
  while (events == seen) changed.wait(lock);
  --asleep;
  return events;
}

std::size_t Wake::sleepers() const {
  utils::MutexLock lock(mutex);
  return asleep;
}

}  // namespace core
}  // namespace dev
