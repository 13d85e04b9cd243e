// SealCheckers: helper threads that check the item seals of one long list
// together with the caller, so that a block carrying thousands of items the
// node has not verified yet (a stream's transactions still queued for the
// transaction thread) is stored after a fraction of the time one thread
// takes. Each item goes through the seal record, so one already verified
// costs no signature check.
//
// Threads: allHold is called by one thread at a time (the facade calls it
// under its acceptance lock); the helpers wait on a condition variable
// between lists. Neither copyable nor movable.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "core/BlockbodyMeta.h"
#include "core/SealRecord.h"
#include "crypto/KeyFace.h"

namespace dev {
namespace core {

class SealCheckers {
 public:
  // Lists shorter than this are checked by the caller alone.
  static constexpr std::size_t kSharedFrom = 64;

  // Starts `helpers` threads (none: the caller checks every list alone).
  // Throws std::system_error when a thread cannot be started.
  explicit SealCheckers(std::size_t helpers);
  // Stops and joins the helpers.
  ~SealCheckers();
  SealCheckers(const SealCheckers&) = delete;
  SealCheckers& operator=(const SealCheckers&) = delete;

  // Whether record.verify(item, key) holds for every item; once one fails
  // the others may go unchecked. True for an empty list.
  bool allHold(const std::vector<const BlockbodyMeta*>& items, SealRecord& record,
               const crypto::KeyFace* key);

  // One helper for each further hardware thread, at most seven.
  static std::size_t defaultHelpers();

 private:
  struct Job {
    const std::vector<const BlockbodyMeta*>* items = nullptr;
    SealRecord* record = nullptr;
    const crypto::KeyFace* key = nullptr;
  };

  void stopHelpers();
  void helperLoop();
  // Takes items until none is left or one failed.
  void work(const Job& job);

  std::mutex mutex;  // guards job, generation, busy, stopping; a leaf lock
  std::condition_variable started;
  std::condition_variable finished;
  Job job;
  uint64_t generation = 0;
  std::size_t busy = 0;
  bool stopping = false;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> helpers;
};

}  // namespace core
}  // namespace dev
