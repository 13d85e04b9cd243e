// The announcement thread's record of the blocks it has requested lately:
// a block announced again within the repeat time is not requested again,
// so every announcer but the first is spared the request. Entries are
// forgotten by age, so announcements of headers that name no real block
// cannot push out the record of a real one; the record holds at most
// `capacity` entries, the oldest going first.
//
// Used by the announcement thread only; not thread-safe. Movable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <utility>

namespace dev {
namespace node {

class RequestRecord {
 public:
  // The same block is requested again only after this long (nanoseconds):
  // the first announcer has had time to answer.
  static constexpr int64_t repeatNanoseconds = 1000000000;
  // Requests recorded at most: far more blocks than a second of announcing
  // peers ever name honestly, a few hundred kilobytes of memory.
  static constexpr std::size_t capacity = 4096;

  // Whether the block (its hash in text) is to be requested at `now`
  // (nanoseconds); records the request when it is.
  bool shouldRequest(const std::string& hash, int64_t now);
  std::size_t size() const { return times.size(); }

 private:
  // Forgets the requests older than the repeat time, and the oldest beyond
  // capacity.
  void forget(int64_t now);

  std::unordered_map<std::string, int64_t> times;     // hash -> last request
  std::deque<std::pair<int64_t, std::string>> order;  // requests, oldest first
};

}  // namespace node
}  // namespace dev
