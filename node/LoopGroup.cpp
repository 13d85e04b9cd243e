#include "node/LoopGroup.h"

#include <thread>
#include <utility>

namespace dev {
namespace core {

void LoopGroup::start(std::function<void()> body) {
  {
    std::lock_guard<std::mutex> lock(runningMutex);
    ++running;
  }
  std::thread([this, body = std::move(body)]() mutable {
    body();
    body = nullptr;  // what it captured goes before the owner may
    // The owner may be destroyed as soon as the count reaches zero: notify
    // under the lock, so the condition variable is still alive.
    std::lock_guard<std::mutex> lock(runningMutex);
    --running;
    finished.notify_all();
  }).detach();
}

void LoopGroup::waitAll() {
  std::unique_lock<std::mutex> lock(runningMutex);
  finished.wait(lock, [this] { return running == 0; });
}

}  // namespace core
}  // namespace dev
