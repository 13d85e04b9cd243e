// Wake: lets a thread sleep until another one has work for it. Each
// signal() counts one event; waitPast(seen) sleeps until the count has
// moved past `seen`. A sleeper reads count() before it looks at its work,
// so an event that comes while it looks ends its next wait at once: no
// wake-up is lost and none is needed on a timer.
//
// Owned by the consensus engine: the slot clock signals each slot begun,
// the status each transition, the blockchain facade each stored block.
// Any thread may call any operation. Neither copyable nor movable.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>

#include "utils/Mutex.h"

namespace dev {
namespace core {

class Wake {
 public:
  Wake() = default;
  Wake(const Wake&) = delete;
  Wake& operator=(const Wake&) = delete;

  // Counts one event and wakes every sleeper. Constant work.
  void signal() EXCLUDES(mutex);
  // The number of events so far.
  uint64_t count() const EXCLUDES(mutex);
  // Returns the count once it differs from `seen`; at once when it does
  // already.
  uint64_t waitPast(uint64_t seen) EXCLUDES(mutex);
  // The threads asleep in waitPast with no event they have not seen: a
  // test knows from it that a loop has finished its look.
  std::size_t sleepers() const EXCLUDES(mutex);

 private:
  // A leaf lock: held for the count alone.
  mutable utils::Mutex mutex;
  std::condition_variable changed;
  uint64_t events GUARDED_BY(mutex) = 0;
  std::size_t asleep GUARDED_BY(mutex) = 0;
};

}  // namespace core
}  // namespace dev
