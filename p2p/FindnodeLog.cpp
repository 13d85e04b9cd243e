#include "p2p/FindnodeLog.h"

namespace dev {
namespace p2p {

constexpr std::chrono::seconds FindnodeLog::answerWindow;

void FindnodeLog::noteSent(const std::string& ip, uint16_t port, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(sentMutex);
  for (auto it = lastSent.begin(); it != lastSent.end();) {
    it = now - it->second > answerWindow ? lastSent.erase(it) : std::next(it);
  }
  lastSent[Endpoint(ip, port)] = now;
}

bool FindnodeLog::sentRecently(const std::string& ip, uint16_t port,
                               Clock::time_point now) const {
  std::lock_guard<std::mutex> lock(sentMutex);
  const auto found = lastSent.find(Endpoint(ip, port));
  return found != lastSent.end() && now >= found->second && now - found->second <= answerWindow;
}

}  // namespace p2p
}  // namespace dev
