// LoopGroup: starts the detached threads of one owner and lets that owner,
// when it is torn down, wait until every one of them has returned.
//
// The node's worker threads are detached and never joined; a running node
// never tears down. Tests and tools do, and must not free what a thread
// still uses: the owner closes the channels its threads wait on, then calls
// waitAll(). Any thread may call start; waitAll is for the owner's
// destructor. Neither copyable nor movable.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>

#include "utils/Mutex.h"
#include "utils/ThreadSafety.h"

namespace dev {
namespace node {

class LoopGroup {
 public:
  LoopGroup() = default;
  LoopGroup(const LoopGroup&) = delete;
  LoopGroup& operator=(const LoopGroup&) = delete;

  // Runs `body` on a new detached thread. A body must not let an exception
  // escape (it would end the process, as it would on any thread).
  void start(std::function<void()> body) EXCLUDES(runningMutex);
  // Returns once every started body has returned.
  void waitAll() EXCLUDES(runningMutex);

 private:
  // Guards running; a leaf lock, held only to count.
  utils::Mutex runningMutex;
  std::condition_variable finished;
  std::size_t running GUARDED_BY(runningMutex) = 0;
};

}  // namespace node
}  // namespace dev
