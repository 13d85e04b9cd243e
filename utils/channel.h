// An unbuffered rendezvous channel between threads and fibers: a push waits
// until a consumer has taken the value, a pop waits for a value, and both
// return at once with channel_op_status::closed after close().
//
// It is built on the fiber library's mutex and condition variables, so a
// fiber that waits in it lets the other fibers of its thread run, and plain
// threads may use it too. It replaces the fiber library's own
// unbuffered_channel, whose close() in this Boost version leaves a pending
// push's (stack-allocated) slot in place for the next pop to read after the
// pusher has returned. Here a value is either taken by exactly one pop (the
// push then reports success) or withdrawn by its push (which then reports
// closed); a pop never takes a value once the channel is closed.
//
// Any number of producers and consumers on any threads. Neither copyable nor
// movable: owned by value, shared by pointer.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <system_error>
#include <type_traits>
#include <utility>

#include <boost/fiber/channel_op_status.hpp>
#include <boost/fiber/condition_variable.hpp>
#include <boost/fiber/exceptions.hpp>
#include <boost/fiber/mutex.hpp>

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
  status push(const T& value) { return pushValue(T(value), Never()); }
  status push(T&& value) { return pushValue(std::move(value), Never()); }

  // The same, but the push also gives up (closed, the value dropped) once
  // `abandon` returns true; it is asked at least every abandonPoll while the
  // push waits, with the channel's mutex held (it must not use the channel).
  template <typename Abandon>
  status push(T&& value, Abandon abandon) {
    return pushValue(std::move(value), std::move(abandon));
  }
  // How soon an abandoning push notices: short enough that a loop waiting
  // for a slow consumer ends promptly, long enough that waiting costs nothing.
  static constexpr std::chrono::milliseconds abandonPoll{50};

  // Waits for a value: success with the value in `out`; closed (out
  // untouched) once the channel is closed.
  status pop(T& out) {
    std::unique_lock<boost::fibers::mutex> lock(mutex);
    valueOffered.wait(lock, [this] { return closed || slot.has_value(); });
    if (closed) return status::closed;
    out = takeLocked();
    return status::success;
  }

  // The same for element types without a default value: returns the value,
  // throws boost::fibers::fiber_error once the channel is closed.
  T value_pop() {
    std::unique_lock<boost::fibers::mutex> lock(mutex);
    valueOffered.wait(lock, [this] { return closed || slot.has_value(); });
    if (closed) {
      throw boost::fibers::fiber_error(std::make_error_code(std::errc::operation_not_permitted),
                                       "boost fiber: channel is closed");
    }
    return takeLocked();
  }

  // Wakes every waiting push and pop; later calls return closed at once.
  void close() {
    {
      std::lock_guard<boost::fibers::mutex> lock(mutex);
      if (closed) return;
      closed = true;
    }
    slotFree.notify_all();
    valueOffered.notify_all();
    valueTaken.notify_all();
  }

  bool is_closed() const {
    std::lock_guard<boost::fibers::mutex> lock(mutex);
    return closed;
  }

 private:
  // Moves the offered value out and wakes its producer; mutex held.
  T takeLocked() {
    T value = std::move(*slot);
    slot.reset();
    ++taken;
    valueTaken.notify_all();
    slotFree.notify_one();
    return value;
  }

  // The abandon of a plain push: its waits need no polling.
  struct Never {
    bool operator()() const { return false; }
  };

  // Waits on `condition` until `done` holds or `abandon` says to give up;
  // false for giving up. Mutex held by `lock`.
  template <typename Done, typename Abandon>
  static bool waitUnless(boost::fibers::condition_variable& condition,
                         std::unique_lock<boost::fibers::mutex>& lock, Done done,
                         Abandon& abandon) {
    if constexpr (std::is_same_v<Abandon, Never>) {
      condition.wait(lock, done);
      return true;
    }
    while (!done()) {
      if (abandon()) return false;
      condition.wait_for(lock, abandonPoll);
    }
    return true;
  }

  template <typename Abandon>
  status pushValue(T&& value, Abandon abandon) {
    std::unique_lock<boost::fibers::mutex> lock(mutex);
    if (!waitUnless(slotFree, lock, [this] { return closed || !slot.has_value(); }, abandon) ||
        closed)
      return status::closed;
    slot.emplace(std::move(value));
    const uint64_t ticket = ++offered;
    valueOffered.notify_one();
    waitUnless(valueTaken, lock, [this, ticket] { return closed || taken >= ticket; }, abandon);
    if (taken >= ticket) return status::success;
    // Closed or abandoned before a consumer took it: the slot still holds
    // this value. Withdrawn, it counts as taken, so that the tickets of
    // later values still match the pops that take them.
    slot.reset();
    ++taken;
    slotFree.notify_one();
    return status::closed;
  }

  // Guards everything below; taken for each whole operation, no other lock
  // is taken while it is held.
  mutable boost::fibers::mutex mutex;
  boost::fibers::condition_variable slotFree;
  boost::fibers::condition_variable valueOffered;
  boost::fibers::condition_variable valueTaken;
  std::optional<T> slot;
  uint64_t offered = 0;  // values placed in the slot so far
  uint64_t taken = 0;    // values popped or withdrawn so far
  bool closed = false;
};

}  // namespace utils
}  // namespace dev
