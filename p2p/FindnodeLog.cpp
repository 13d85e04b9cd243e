/*
 * Keeps one record per asked endpoint, holding the send time and the pings left, and answers from
 * it whether a reply is timely and may still cause a ping. Only noteSent() erases records, so both
 * readers check the age themselves.
 */
#include "p2p/FindnodeLog.h"

namespace dev {
namespace p2p {

constexpr std::chrono::seconds FindnodeLog::answerWindow;

namespace {

using Clock = FindnodeLog::Clock;

// Both ends count: an answer exactly 10 s after the question still passes.
bool withinWindow(Clock::time_point sent, Clock::time_point now) {
  return now >= sent && now - sent <= FindnodeLog::answerWindow;
}

}  // namespace

void FindnodeLog::noteSent(const std::string& ip, uint16_t port, Clock::time_point now) {
  utils::MutexLock lock(sentMutex);
  for (auto it = lastSent.begin(); it != lastSent.end();) {
    it = now - it->second.sent > answerWindow ? lastSent.erase(it) : std::next(it);
  }
  // Asking an endpoint again resets its allowance to 16; unused pings are not added.
  lastSent[Endpoint(ip, port)] = Question{now, pingsPerFindnode};
}

bool FindnodeLog::sentRecently(const std::string& ip, uint16_t port, Clock::time_point now) const {
  utils::MutexLock lock(sentMutex);
  const auto found = lastSent.find(Endpoint(ip, port));
  return found != lastSent.end() && withinWindow(found->second.sent, now);
}

bool FindnodeLog::takePing(const std::string& ip, uint16_t port, Clock::time_point now) {
  utils::MutexLock lock(sentMutex);
  const auto found = lastSent.find(Endpoint(ip, port));
  if (found == lastSent.end() || !withinWindow(found->second.sent, now)) return false;
  if (found->second.pingsLeft == 0) return false;
  --found->second.pingsLeft;
  return true;
}

}  // namespace p2p
}  // namespace dev
