/*
 * Splits one list of signature checks between the calling thread and waiting helpers. allHold
 * publishes a job under the mutex by raising generation; each helper copies it and runs the same
 * work loop as the caller, claiming chunks through a shared atomic counter. The caller returns
 * only once busy is back at zero, so the next call can reset the counter and the failure flag
 * while no helper uses them.
 */
#include "core/SealCheckers.h"

#include <algorithm>

namespace dev {
namespace core {

namespace {

// Items taken at a time: a few signature checks, so that taking stays cheap
// beside them and the last items are shared out evenly.
constexpr std::size_t kChunk = 8;
constexpr std::size_t kMaxHelpers = 7;

}  // namespace

std::size_t SealCheckers::defaultHelpers() {
  const unsigned threads = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the count is unknown, which gives no helpers; 4 threads
  // give 3, and 16 give 7.
  return threads <= 1 ? 0 : std::min<std::size_t>(threads - 1, kMaxHelpers);
}

SealCheckers::SealCheckers(std::size_t count) {
  try {
    for (std::size_t i = 0; i < count; ++i) helpers.emplace_back([this] { helperLoop(); });
  } catch (...) {
    // A constructor that throws gets no destructor call, and destroying a joinable std::thread
    // terminates the process, so the threads already started are joined here.
    stopHelpers();
    throw;
  }
}

SealCheckers::~SealCheckers() {
  stopHelpers();
}

void SealCheckers::stopHelpers() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
  }
  started.notify_all();
  for (auto& helper : helpers)
    if (helper.joinable()) helper.join();
  helpers.clear();
}

bool SealCheckers::allHold(const std::vector<const BlockbodyMeta*>& items, SealRecord& record,
                           const crypto::KeyFace* key) {
  if (items.size() < kSharedFrom || helpers.empty()) {
    return std::all_of(items.begin(), items.end(),
                       [&](const BlockbodyMeta* item) { return record.verify(*item, key); });
  }
  const Job shared{&items, &record, key};
  next.store(0);
  failed.store(false);
  {
    std::lock_guard<std::mutex> lock(mutex);
    job = shared;
    // Counts every helper, even one that wakes after the last chunk is taken: it still copies the
    // job and lowers busy.
    busy = helpers.size();
    ++generation;
  }
  started.notify_all();
  work(shared);
  // Every helper has left the list before it goes out of scope.
  std::unique_lock<std::mutex> lock(mutex);
  finished.wait(lock, [this] { return busy == 0; });
  return !failed.load();
}

void SealCheckers::helperLoop() {
  uint64_t seen = 0;
  for (;;) {
    Job taken;
    {
      std::unique_lock<std::mutex> lock(mutex);
      started.wait(lock, [&] { return stopping || generation != seen; });
      if (stopping) return;
      seen = generation;
      taken = job;
    }
    work(taken);
    std::lock_guard<std::mutex> lock(mutex);
    if (--busy == 0) finished.notify_one();
  }
}

void SealCheckers::work(const Job& shared) {
  const std::size_t count = shared.items->size();
  for (;;) {
    // With 20 items the claims cover 0-7, 8-15 and 16-19; the next one starts at 24 and ends the
    // loop.
    const std::size_t from = next.fetch_add(kChunk);
    if (from >= count || failed.load()) return;
    const std::size_t to = std::min(count, from + kChunk);
    for (std::size_t i = from; i < to; ++i) {
      if (!shared.record->verify(*(*shared.items)[i], shared.key)) {
        failed.store(true);
        return;
      }
    }
  }
}

}  // namespace core
}  // namespace dev
