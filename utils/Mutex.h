// Mutex: a std::mutex that clang's thread-safety analysis knows as a lock
// (utils/ThreadSafety.h), with the two scoped guards the code uses:
//  - MutexLock holds the mutex for its scope (std::lock_guard's place);
//  - UniqueLock may be unlocked and locked again and is a
//    std::unique_lock<std::mutex>, so std::condition_variable waits on it.
//
// A condition variable's wait releases and retakes the mutex inside the
// call; the analysis sees the mutex held throughout, which is what the
// caller's code after the wait may rely on. Write a wait's condition as a
// loop around wait() in the function that holds the lock (or mark the
// predicate lambda REQUIRES(mutex)), so the analysis checks it too.
//
// Neither the mutex nor its guards are copyable or movable.
#pragma once

#include <mutex>

#include "utils/ThreadSafety.h"

namespace dev {
namespace utils {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mutex.lock(); }
  void unlock() RELEASE() { mutex.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mutex.try_lock(); }

  // The standard mutex underneath, for the guards below.
  std::mutex& native() { return mutex; }

 private:
  std::mutex mutex;
};

class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex(mutex) { mutex.lock(); }
  ~MutexLock() RELEASE() { mutex.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex;
};

class SCOPED_CAPABILITY UniqueLock : public std::unique_lock<std::mutex> {
 public:
  explicit UniqueLock(Mutex& mutex) ACQUIRE(mutex) : std::unique_lock<std::mutex>(mutex.native()) {}
  ~UniqueLock() RELEASE() {}
  UniqueLock(const UniqueLock&) = delete;
  UniqueLock& operator=(const UniqueLock&) = delete;

  void lock() ACQUIRE() { std::unique_lock<std::mutex>::lock(); }
  void unlock() RELEASE() { std::unique_lock<std::mutex>::unlock(); }
};

}  // namespace utils
}  // namespace dev
