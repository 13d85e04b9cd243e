#include "node/RequestRecord.h"

namespace dev {
namespace node {

bool RequestRecord::shouldRequest(const std::string& hash, int64_t now) {
  forget(now);
  const auto found = times.find(hash);
  if (found != times.end() && now - found->second < repeatNanoseconds) return false;
  times[hash] = now;
  order.emplace_back(now, hash);
  return true;
}

void RequestRecord::forget(int64_t now) {
  while (!order.empty() &&
         (now - order.front().first >= repeatNanoseconds || times.size() >= capacity)) {
    const auto found = times.find(order.front().second);
    // A later request of the same block keeps its entry.
    if (found != times.end() && found->second == order.front().first) times.erase(found);
    order.pop_front();
  }
}

}  // namespace node
}  // namespace dev
