// An unbuffered rendezvous channel between threads and fibers: a push waits
// until a consumer has taken the value, a pop waits for a value, and both
// return at once with channel_op_status::closed after close().
//
// A waiter waits on a condition variable of the fiber library, so a fiber
// that waits in it lets the other fibers of its thread run, and plain
// threads may use it too. The channel's own state is guarded by a plain
// mutex, held only for a few instructions and never while waiting: the
// fiber library's mutex spins while its holder is in a system call, which
// cost whole cores between threads. It replaces the fiber library's own
// unbuffered_channel, whose close() in this Boost version leaves a pending
// push's (stack-allocated) slot in place for the next pop to read after the
// pusher has returned. Here a value is either taken by exactly one pop (the
// push then reports success) or withdrawn by its push (which then reports
// closed or timeout); a pop never takes a value once the channel is closed.
//
// Each hand-over wakes at most one waiter: a push that finds a pop waiting
// gives it the value and returns without waiting (the consumer has taken
// it), a pop that finds a push waiting takes its value and wakes that push
// alone. The wake-up is sent after the mutex is released, so the woken side
// does not sleep again on the mutex. Waiting pushes are served first come,
// first served, and so are waiting pops.
//
// Any number of producers and consumers on any threads. Neither copyable nor
// movable: owned by value, shared by pointer.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include <boost/fiber/channel_op_status.hpp>
#include <boost/fiber/condition_variable.hpp>
#include <boost/fiber/exceptions.hpp>

namespace dev {
namespace utils {

template <typename T>
class Channel {
 public:
  using status = boost::fibers::channel_op_status;

  Channel() = default;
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
    std::unique_lock<std::mutex> lock(mutex);
    if (closed) return status::closed;
    if (waitingPushes.empty()) return status::empty;
    const WakeOnExit push(takeOldestPush());
    lock.unlock();
    out = std::move(*push.waiter->value);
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
    std::lock_guard<std::mutex> lock(mutex);
    if (closed) return;
    closed = true;
    // Notified under the lock: a waiter's state lives on its own stack and
    // may be gone as soon as the lock is free.
    for (PendingPush* push : waitingPushes) push->changed.notify_one();
    for (PendingPop* pop : waitingPops) pop->changed.notify_one();
    waitingPushes.clear();
    waitingPops.clear();
  }

  bool is_closed() const {
    std::lock_guard<std::mutex> lock(mutex);
    return closed;
  }

 private:
  // What a waiting push or pop shares with the one who settles it. It lives
  // on the waiter's stack. A settler sets `waking` under the mutex and
  // notifies after releasing it, so the woken waiter does not find the
  // mutex still held (a second sleep and wake-up per hand-over); the waiter
  // leaves only once `waking` is clear again, so the settler's notify never
  // reaches a waiter that is gone.
  struct Waiter {
    boost::fibers::condition_variable_any changed;
    std::atomic<bool> waking{false};
    // Called by the waiter, its wait over, with the mutex released.
    void awaitWaker() const {
      while (waking.load(std::memory_order_acquire)) std::this_thread::yield();
    }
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

  // Marks `waiter` as settled by the caller; mutex held. Then, the mutex
  // released, wake(waiter).
  static void settling(Waiter* waiter) { waiter->waking.store(true, std::memory_order_relaxed); }
  // After this the caller must not touch the waiter again.
  static void wake(Waiter* waiter) {
    waiter->changed.notify_one();
    waiter->waking.store(false, std::memory_order_release);
  }
  // Wakes a settled push when the taker is done with its value, also when
  // moving the value out throws.
  struct WakeOnExit {
    explicit WakeOnExit(PendingPush* waiter) : waiter(waiter) {}
    WakeOnExit(const WakeOnExit&) = delete;
    WakeOnExit& operator=(const WakeOnExit&) = delete;
    ~WakeOnExit() { wake(waiter); }
    PendingPush* const waiter;
  };
  using Deadline = std::optional<std::chrono::steady_clock::time_point>;

  // The oldest waiting push, unlisted and settled as taken; mutex held. Its
  // value stays there for the taker until wake(push).
  PendingPush* takeOldestPush() {
    PendingPush* push = waitingPushes.front();
    waitingPushes.pop_front();
    push->taken = true;
    settling(push);
    return push;
  }

  // The next value, waiting for one; empty once the channel is closed.
  std::optional<T> popValue() {
    std::unique_lock<std::mutex> lock(mutex);
    if (closed) return std::nullopt;
    if (!waitingPushes.empty()) {
      const WakeOnExit push(takeOldestPush());
      lock.unlock();
      return std::optional<T>(std::move(*push.waiter->value));
    }
    PendingPop pending;
    waitingPops.push_back(&pending);
    // close() removes it from the list; a push that fills it does too.
    pending.changed.wait(lock, [&] { return closed || pending.value.has_value(); });
    lock.unlock();
    pending.awaitWaker();
    return std::move(pending.value);
  }

  // The abandon of a push that only a close or its deadline ends.
  struct Never {
    bool operator()() const { return false; }
  };

  template <typename Abandon>
  status pushValue(T&& value, Deadline deadline, Abandon&& abandon) {
    std::unique_lock<std::mutex> lock(mutex);
    if (closed) return status::closed;
    if (!waitingPops.empty()) {
      PendingPop* pop = waitingPops.front();
      waitingPops.pop_front();
      pop->value.emplace(std::move(value));
      settling(pop);
      lock.unlock();
      wake(pop);
      return status::success;
    }
    PendingPush pending(&value);
    waitingPushes.push_back(&pending);
    const auto settled = [&] { return closed || pending.taken; };
    // Still listed (close() and takers unlist it): no pop may take it now.
    const auto withdraw = [&] {
      waitingPushes.erase(std::find(waitingPushes.begin(), waitingPushes.end(), &pending));
    };
    if constexpr (std::is_same_v<std::decay_t<Abandon>, Never>) {
      if (!deadline) {
        pending.changed.wait(lock, settled);
      } else if (!pending.changed.wait_until(lock, *deadline, settled)) {
        withdraw();
        return status::timeout;
      }
    } else {
      while (!settled()) {
        if (abandon()) {
          withdraw();
          return status::closed;
        }
        pending.changed.wait_for(lock, abandonPoll, settled);
      }
    }
    const bool taken = pending.taken;
    lock.unlock();
    pending.awaitWaker();
    return taken ? status::success : status::closed;
  }

  // Guards everything below; held for each operation except its waits and
  // wake-ups, no other lock is taken while it is held.
  mutable std::mutex mutex;
  std::deque<PendingPush*> waitingPushes;  // oldest first
  std::deque<PendingPop*> waitingPops;     // oldest first
  bool closed = false;
};

}  // namespace utils
}  // namespace dev
