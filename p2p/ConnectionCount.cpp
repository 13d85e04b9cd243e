/*
 * Each ticket points at the counter it raised; a move hands that pointer over, so one place is
 * given back once.
 */
#include "p2p/ConnectionCount.h"

#include <utility>

namespace dev {
namespace p2p {

ConnectionCount::Ticket::Ticket(Ticket&& other) noexcept
    : count(std::exchange(other.count, nullptr)) {}

ConnectionCount::Ticket& ConnectionCount::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    // A place already held goes back first, or its count would stay raised.
    release();
    count = std::exchange(other.count, nullptr);
  }
  return *this;
}

void ConnectionCount::Ticket::release() {
  if (count) std::exchange(count, nullptr)->fetch_sub(1);
}

ConnectionCount::Ticket ConnectionCount::take() {
  count.fetch_add(1);
  return Ticket(&count);
}

}  // namespace p2p
}  // namespace dev
