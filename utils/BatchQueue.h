// A bounded queue between threads that hands its consumer batches: a push
// never waits (a full or closed queue drops the value) unless asked to wait
// for room, and a pop takes every value that came within a gathering time
// after the first, so one wake-up and one send carry many values when they
// come close together.
//
// A push wakes a consumer only for the first value waiting or when the
// gathering one's batch is full, so a stream of values costs one wake-up
// a batch, not one a value.
//
// Any number of producers; one or more consumers on plain threads (not
// fibers: a pop sleeps on a std::condition_variable). With several
// consumers gathering at once a full batch may wait out its gathering
// time. Neither copyable nor movable: owned by value, shared by pointer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <utility>
#include <vector>

#include "utils/Mutex.h"

namespace dev {
namespace utils {

template <typename T>
class BatchQueue {
 public:
  // A queue of at most `capacity` waiting values, whose pops gather for up
  // to `gather` after the first value of a batch came.
  BatchQueue(std::size_t capacity, std::chrono::microseconds gather)
      : capacity(capacity), gather(gather) {}
  BatchQueue(const BatchQueue&) = delete;
  BatchQueue& operator=(const BatchQueue&) = delete;
  ~BatchQueue() { close(); }

  // Queues the value without waiting: true; false (the value dropped) when
  // `capacity` values wait already or the queue is closed.
  bool push(T value) {
    bool wake = false;
    {
      MutexLock lock(mutex);
      if (closed || values.size() >= capacity) return false;
      wake = queueLocked(std::move(value));
    }
    if (wake) changed.notify_one();
    return true;
  }
  // The same, but a full queue is waited on for room up to `maxWait`.
  bool pushFor(T value, std::chrono::milliseconds maxWait) {
    const auto deadline = std::chrono::steady_clock::now() + maxWait;
    bool wake = false;
    {
      UniqueLock lock(mutex);
      ++roomWaiters;
      while (!closed && values.size() >= capacity &&
             roomChanged.wait_until(lock, deadline) == std::cv_status::no_timeout) {
      }
      --roomWaiters;
      if (closed || values.size() >= capacity) return false;
      wake = queueLocked(std::move(value));
    }
    if (wake) changed.notify_one();
    return true;
  }

  // Waits for a value, then until `gather` has passed since the first
  // waiting value came or `most` values wait, and moves up to `most`
  // values into `out` (emptied first), oldest first: true. Once the queue
  // is closed the values still waiting come out at once, then false.
  bool popBatch(std::vector<T>& out, std::size_t most) {
    out.clear();
    bool room = false;
    bool left = false;
    {
      UniqueLock lock(mutex);
      while (!closed && values.empty()) changed.wait(lock);
      gatheringFor = most;
      while (!closed && values.size() < most &&
             changed.wait_until(lock, firstCame + gather) == std::cv_status::no_timeout) {
      }
      gatheringFor = 0;
      if (values.empty()) return false;  // closed
      while (!values.empty() && out.size() < most) {
        out.push_back(std::move(values.front()));
        values.pop_front();
      }
      // The values left over are a batch of their own, begun now; another
      // consumer asleep may take it.
      left = !values.empty();
      if (left) firstCame = std::chrono::steady_clock::now();
      room = roomWaiters > 0;
    }
    if (left) changed.notify_one();
    if (room) roomChanged.notify_all();
    return true;
  }

  // Refuses every later push and ends every wait; pops still take what
  // waits. Idempotent.
  void close() {
    {
      MutexLock lock(mutex);
      closed = true;
    }
    changed.notify_all();
    roomChanged.notify_all();
  }

 private:
  // Whether a consumer must be woken: one waits for a first value, or the
  // one gathering has its batch full. A push in between would only wake it
  // to sleep again.
  bool queueLocked(T value) REQUIRES(mutex) {
    const bool first = values.empty();
    if (first) firstCame = std::chrono::steady_clock::now();
    values.push_back(std::move(value));
    return first || values.size() == gatheringFor;
  }

  const std::size_t capacity;
  const std::chrono::microseconds gather;
  Mutex mutex;
  std::condition_variable changed;      // a value came, or the queue closed
  std::condition_variable roomChanged;  // values were taken, or the queue closed
  std::deque<T> values GUARDED_BY(mutex);
  std::size_t roomWaiters GUARDED_BY(mutex) = 0;
  // The `most` of the consumer gathering now; 0 while none does.
  std::size_t gatheringFor GUARDED_BY(mutex) = 0;
  std::chrono::steady_clock::time_point firstCame GUARDED_BY(mutex);
  bool closed GUARDED_BY(mutex) = false;
};

}  // namespace utils
}  // namespace dev
