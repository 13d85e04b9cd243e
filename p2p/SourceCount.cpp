/*
 * Ties the count to ticket ownership: take adds one under the lock and returns a ticket that
 * points back at the count, and releasing, destroying or overwriting that ticket goes through
 * give, which subtracts it.
 */
#include "p2p/SourceCount.h"

#include <utility>

namespace dev {
namespace p2p {

SourceCount::Ticket::Ticket(Ticket&& other) noexcept
    : owner(std::exchange(other.owner, nullptr)), source(std::move(other.source)) {}

SourceCount::Ticket& SourceCount::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    // The place held so far goes back first; overwriting owner without this would leave its source
    // counted for good.
    release();
    owner = std::exchange(other.owner, nullptr);
    source = std::move(other.source);
  }
  return *this;
}

void SourceCount::Ticket::release() {
  if (owner) std::exchange(owner, nullptr)->give(source);
}

SourceCount::Ticket SourceCount::take(const std::string& source) {
  utils::MutexLock lock(countsMutex);
  ++counts[source];
  return Ticket(this, source);
}

std::size_t SourceCount::value(const std::string& source) const {
  utils::MutexLock lock(countsMutex);
  const auto it = counts.find(source);
  return it == counts.end() ? 0 : it->second;
}

void SourceCount::give(const std::string& source) {
  utils::MutexLock lock(countsMutex);
  const auto it = counts.find(source);
  // A source at 1 drops to 0 and leaves the map.
  if (it != counts.end() && --it->second == 0) counts.erase(it);
}

}  // namespace p2p
}  // namespace dev
