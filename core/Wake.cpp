#include "core/Wake.h"

namespace dev {
namespace core {

void Wake::signal() {
  {
    utils::MutexLock lock(mutex);
    ++events;
  }
  changed.notify_all();
}

uint64_t Wake::count() const {
  utils::MutexLock lock(mutex);
  return events;
}

uint64_t Wake::waitPast(uint64_t seen) {
  utils::UniqueLock lock(mutex);
  while (events == seen) changed.wait(lock);
  return events;
}

}  // namespace core
}  // namespace dev
