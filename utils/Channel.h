// An unbuffered rendezvous channel between threads and fibers: a push waits
// until a consumer has taken the value, a pop waits for a value, and both
// return at once with channel_op_status::closed after close().
//
// A channel is built for one of two kinds of waiters (ChannelWaits):
//  - Fibers (the default): a waiter waits on a condition variable of the
//    fiber library, so a fiber that waits in it lets the other fibers of its
//    thread run, and plain threads may use it too; but even a plain thread's
//    wait then switches to the fiber scheduler's own stack.
//  - ThreadsOnly: a waiter waits on a std::condition_variable, with no fiber
//    switch, so ThreadSanitizer (which follows threads, not stack switches)
//    checks the hand-over. Only plain threads may wait in it: a fiber that
//    waits holds up every other fiber of its thread, and one that waits for
//    a fiber of its own thread waits forever. try_pop, close and is_closed
//    never wait and may be called from fibers too.
// Both kinds behave alike in every other way described here.
//
// The channel's own state is guarded by a plain mutex, held only for a few
// instructions and never while waiting: the fiber library's mutex spins
// while its holder is in a system call, which cost whole cores between
// threads. Unlike the fiber library's own unbuffered_channel, whose close()
// in this Boost version leaves a pending push's (stack-allocated) slot in
// place for the next pop to read after the pusher has returned, a value is
// either taken by exactly one pop (the push then reports success) or
// withdrawn by its push (which then reports closed or timeout); a pop never
// takes a value once the channel is closed.
//
// Each hand-over wakes at most one waiter: a push that finds a pop waiting
// gives it the value and returns without waiting (the consumer has taken
// it), a pop that finds a push waiting takes its value and wakes that push
// alone. Waiting pushes are served first come, first served, and so are
// waiting pops.
//
// A channel may be built with a spin limit, for a busy hand-over between
// plain threads: waking a sleeping thread costs both threads far more CPU
// than a few microseconds of polling, above all on a virtual machine, where
// the wake-up of an idle CPU is an interrupt through the hypervisor. A pop
// that finds no push, or a push that finds no pop, then polls for up to
// that long before it sleeps, but only while most recent waits of its side
// were shorter than the limit, so an idle or slow channel never spins. Not
// for channels that fibers use: a spinning fiber keeps the other fibers of
// its thread waiting.
//
// Any number of producers and consumers on any threads. Neither copyable nor
// movable: owned by value, shared by pointer.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <type_traits>
#include <utility>

#include <boost/fiber/channel_op_status.hpp>
#include <boost/fiber/condition_variable.hpp>
#include <boost/fiber/exceptions.hpp>

#include "utils/Mutex.h"

namespace dev {
namespace utils {

// Who may wait in a channel (see Channel).
enum class ChannelWaits { Fibers, ThreadsOnly };

template <typename T>
class Channel {
 public:
  using status = boost::fibers::channel_op_status;

  Channel() = default;
  // A channel whose pops and pushes may poll for up to `spinLimit` before
  // they sleep (see above).
  explicit Channel(std::chrono::microseconds spinLimit) : spinLimit(spinLimit) {}
  // A channel for the given kind of waiters, with an optional spin limit.
  explicit Channel(ChannelWaits waits,
                   std::chrono::microseconds spinLimit = std::chrono::microseconds(0))
      : waits(waits), spinLimit(spinLimit) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  ~Channel() { close(); }

  // Waits until a consumer took the value: success; closed when the channel
  // is or becomes closed before that (the value is then dropped).
  status push(const T& value) { return pushValue(T(value), std::nullopt, Never()); }
  status push(T&& value) { return pushValue(std::move(value), std::nullopt, Never()); }
  // The same, waiting at most `maxWait`: timeout when no consumer took the
  // value by then (it is withdrawn; no pop ever sees it).
  template <typename Rep, typename Period>
  status push_for(T value, std::chrono::duration<Rep, Period> maxWait) {
    return pushValue(std::move(value), std::chrono::steady_clock::now() + maxWait, Never());
  }
  // The same, but the push also gives up (closed, the value withdrawn) once
  // `abandon` returns true; it is asked at least every abandonPoll while the
  // push waits, with the channel's mutex held (it must not use the channel).
  template <typename Abandon>
  status push(T&& value, Abandon abandon) {
    return pushValue(std::move(value), std::nullopt, abandon);
  }
  // How soon an abandoning push notices: short enough that a loop waiting
  // for a slow consumer ends promptly, long enough that waiting costs nothing.
  static constexpr std::chrono::milliseconds abandonPoll{50};

  // Waits for a value: success with the value in `out`; closed (out
  // untouched) once the channel is closed.
  status pop(T& out) {
    std::optional<T> value = popValue();
    if (!value) return status::closed;
    out = std::move(*value);
    return status::success;
  }

  // A value only when a push is waiting with one: success, or empty (out
  // untouched) when none waits, or closed.
  status try_pop(T& out) {
    MutexLock lock(mutex);
    if (closed) return status::closed;
    if (waitingPushes.empty()) return status::empty;
    out = takeFromPushLocked();
    return status::success;
  }

  // The same for element types without a default value: returns the value,
  // throws boost::fibers::fiber_error once the channel is closed.
  T value_pop() {
    std::optional<T> value = popValue();
    if (!value) {
      throw boost::fibers::fiber_error(std::make_error_code(std::errc::operation_not_permitted),
                                       "boost fiber: channel is closed");
    }
    return std::move(*value);
  }

  // Wakes every waiting push and pop; later calls return closed at once. A
  // pop that was already given a value still returns it.
  void close() {
    MutexLock lock(mutex);
    if (closed) return;
    closed = true;
    // Notified under the lock: a waiter's state lives on its own stack and
    // may be gone as soon as the lock is free.
    for (PendingPush* push : waitingPushes) settleLocked(*push);
    for (PendingPop* pop : waitingPops) settleLocked(*pop);
    waitingPushes.clear();
    waitingPops.clear();
  }

  bool is_closed() const {
    MutexLock lock(mutex);
    return closed;
  }

  // What the waiters are doing right now, for tests that must act while one
  // side waits, or that check when pops poll.
  struct Observation {
    std::size_t pops = 0;    // pops waiting (or polling) for a value
    std::size_t pushes = 0;  // pushes waiting (or polling) for a consumer
    bool popsPoll = false;   // whether a pop that finds no push polls first
  };
  Observation observe() const {
    MutexLock lock(mutex);
    return {waitingPops.size(), waitingPushes.size(), spinsLocked(popWaits)};
  }

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Deadline = std::optional<TimePoint>;

  // A waiting push or pop, on its own stack. `settled` is set (with
  // `settledAt`, on a spinning channel), under the lock, once the other side
  // or close() has dealt with it: what its wait waits for, and what a
  // waiter that polls without the lock looks at.
  struct Waiter {
    std::atomic<bool> settled{false};
    TimePoint settledAt;
    // The one of the channel's kind is waited on.
    boost::fibers::condition_variable_any fiberChanged;
    std::condition_variable threadChanged;
  };
  // A push waiting for a consumer.
  struct PendingPush : Waiter {
    explicit PendingPush(T* value) : value(value) {}
    T* const value;
    bool taken = false;
  };
  // A pop waiting for a value.
  struct PendingPop : Waiter {
    std::optional<T> value;
  };

  // Marks the waiter dealt with and wakes it.
  void settleLocked(Waiter& waiter) REQUIRES(mutex) {
    if (spinLimit.count() != 0) waiter.settledAt = std::chrono::steady_clock::now();
    waiter.settled.store(true, std::memory_order_release);
    if (waits == ChannelWaits::ThreadsOnly) {
      waiter.threadChanged.notify_one();
    } else {
      waiter.fiberChanged.notify_one();
    }
  }

  // Waits on the waiter's condition variable of the channel's kind until
  // `done` holds, or (with a deadline) until then: whether `done` holds.
  template <typename Done>
  bool waitLocked(std::unique_lock<std::mutex>& lock, Waiter& waiter, Done done,
                  Deadline deadline = std::nullopt) {
    if (waits == ChannelWaits::ThreadsOnly)
      return waitOn(waiter.threadChanged, lock, done, deadline);
    return waitOn(waiter.fiberChanged, lock, done, deadline);
  }
  // The same wait on either kind of condition variable.
  template <typename Condition, typename Done>
  static bool waitOn(Condition& changed, std::unique_lock<std::mutex>& lock, Done done,
                     Deadline deadline) {
    if (!deadline) {
      changed.wait(lock, done);
      return true;
    }
    return changed.wait_until(lock, *deadline, done);
  }

  // The oldest waiting push's value, and that push woken.
  T takeFromPushLocked() REQUIRES(mutex) {
    PendingPush* push = waitingPushes.front();
    waitingPushes.pop_front();
    T value = std::move(*push->value);
    push->taken = true;
    settleLocked(*push);
    return value;
  }

  // The next value, waiting for one; empty once the channel is closed.
  std::optional<T> popValue() {
    UniqueLock lock(mutex);
    if (closed) return std::nullopt;
    if (!waitingPushes.empty()) return takeFromPushLocked();
    PendingPop pending;
    waitingPops.push_back(&pending);
    // close() removes it from the list; a push that fills it does too.
    const auto settled = [&] { return pending.settled.load(std::memory_order_relaxed); };
    const auto start = spinFirst(popWaits, pending.settled);
    waitLocked(lock, pending, settled);
    noteWaitLocked(popWaits, start, pending);
    return std::move(pending.value);
  }

  // Whether recent waits of one side were mostly shorter than the spin
  // limit: a running share (weight 1/8) in 1/1024 parts.
  struct SpinGauge {
    int shortShare = 0;
    bool worthSpinning() const { return shortShare >= 512; }
    void note(bool wasShort) { shortShare += ((wasShort ? 1024 : 0) - shortShare) / 8; }
  };
  // Whether a waiter of the side that `gauge` follows polls first.
  bool spinsLocked(const SpinGauge& gauge) const REQUIRES(mutex) {
    return spinLimit.count() != 0 && gauge.worthSpinning();
  }
  // On a spinning channel whose side has waited briefly of late, polls
  // without the lock until `settled` is set (by the other side or close()),
  // the spin limit passes or the wait's deadline comes; returns with the
  // lock held again, and when the wait began (none on a channel that never
  // spins).
  std::optional<TimePoint> spinFirst(const SpinGauge& gauge, const std::atomic<bool>& settled,
                                     Deadline deadline = std::nullopt) REQUIRES(mutex) {
    if (spinLimit.count() == 0) return std::nullopt;
    const TimePoint start = std::chrono::steady_clock::now();
    if (!spinsLocked(gauge)) return start;
    mutex.unlock();
    const TimePoint until = deadline ? std::min(start + spinLimit, *deadline) : start + spinLimit;
    while (!settled.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();  // lets the other hyperthread of the core run
#endif
    }
    mutex.lock();
    return start;
  }

  // Counts a finished wait of one side as short or long: by when the other
  // side came, not by when this one woke, so the wake-up of a waiter that
  // slept does not make its wait look long.
  void noteWaitLocked(SpinGauge& gauge, const std::optional<TimePoint>& start, const Waiter& waiter)
      REQUIRES(mutex) {
    if (!start) return;
    const TimePoint end = waiter.settled.load(std::memory_order_relaxed)
                              ? waiter.settledAt
                              : std::chrono::steady_clock::now();
    gauge.note(end - *start < spinLimit);
  }

  // The abandon of a push that only a close or its deadline ends.
  struct Never {
    bool operator()() const { return false; }
  };

  template <typename Abandon>
  status pushValue(T&& value, Deadline deadline, Abandon&& abandon) {
    UniqueLock lock(mutex);
    if (closed) return status::closed;
    if (!waitingPops.empty()) {
      PendingPop* pop = waitingPops.front();
      waitingPops.pop_front();
      pop->value.emplace(std::move(value));
      settleLocked(*pop);
      return status::success;
    }
    PendingPush pending(&value);
    waitingPushes.push_back(&pending);
    const auto settled = [&] { return pending.settled.load(std::memory_order_relaxed); };
    const auto start = spinFirst(pushWaits, pending.settled, deadline);
    // What the push reports when it gives up before it is settled.
    std::optional<status> gaveUp;
    if constexpr (std::is_same_v<std::decay_t<Abandon>, Never>) {
      if (!waitLocked(lock, pending, settled, deadline)) gaveUp = status::timeout;
    } else {
      while (!settled()) {
        if (abandon()) {
          gaveUp = status::closed;
          break;
        }
        waitLocked(lock, pending, settled, std::chrono::steady_clock::now() + abandonPoll);
      }
    }
    // Still listed (close() and takers unlist it): no pop may take it now.
    if (gaveUp)
      waitingPushes.erase(std::find(waitingPushes.begin(), waitingPushes.end(), &pending));
    noteWaitLocked(pushWaits, start, pending);
    if (gaveUp) return *gaveUp;
    return pending.taken ? status::success : status::closed;
  }

  // Guards the members marked so; held for each operation except its waits
  // and spins, no other lock is taken while it is held.
  mutable Mutex mutex;
  std::deque<PendingPush*> waitingPushes GUARDED_BY(mutex);  // oldest first
  std::deque<PendingPop*> waitingPops GUARDED_BY(mutex);     // oldest first
  bool closed GUARDED_BY(mutex) = false;
  // Which condition variable waiters wait on.
  const ChannelWaits waits = ChannelWaits::Fibers;
  // How long a waiter may poll before it sleeps; zero: never.
  const std::chrono::microseconds spinLimit{0};
  // How pops and pushes waited of late (spinning channels only).
  SpinGauge popWaits GUARDED_BY(mutex);
  SpinGauge pushWaits GUARDED_BY(mutex);
};

}  // namespace utils
}  // namespace dev
