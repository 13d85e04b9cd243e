#include "node/LoopGroup.h"

#include <thread>
#include <utility>

namespace dev {
namespace node {

void LoopGroup::start(std::function<void()> body) {
  {
    utils::MutexLock lock(runningMutex);
    ++running;
  }
  std::thread([this, body = std::move(body)]() mutable {
    body();
    body = nullptr;  // what it captured goes before the owner may
    // The owner may be destroyed as soon as the count reaches zero: notify
    // under the lock, so the condition variable is still alive.
    utils::MutexLock lock(runningMutex);
    --running;
    finished.notify_all();
  }).detach();
}

void LoopGroup::waitAll() {
  utils::UniqueLock lock(runningMutex);
  while (running != 0) finished.wait(lock);
}

}  // namespace node
}  // namespace dev
