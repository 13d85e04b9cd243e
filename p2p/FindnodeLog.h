// Where and when this node last sent a Findnode: a Neighbors datagram is
// acted on only from an endpoint that was asked within the answer window, so
// nobody can make this node ping addresses it never asked about.
//
// Filled by the lookup thread, read by the UDP dispatch thread; every
// operation takes sentMutex (a leaf lock: no other lock is taken inside it,
// and no bucket mutex is held around it). Neither copyable nor movable.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace dev {
namespace p2p {

class FindnodeLog {
 public:
  using Clock = std::chrono::steady_clock;

  // How long after a Findnode its answer is accepted: a reply normally takes
  // well under a second, and lookups repeat every 5 seconds.
  static constexpr std::chrono::seconds answerWindow{10};

  FindnodeLog() = default;
  FindnodeLog(const FindnodeLog&) = delete;
  FindnodeLog& operator=(const FindnodeLog&) = delete;

  // Records a Findnode sent to ip:port at `now`; forgets records older than
  // the window.
  void noteSent(const std::string& ip, uint16_t port, Clock::time_point now);
  // Whether a Findnode went to ip:port no longer than the window before `now`.
  bool sentRecently(const std::string& ip, uint16_t port, Clock::time_point now) const;

 private:
  using Endpoint = std::pair<std::string, uint16_t>;

  // Guards lastSent; leaf lock.
  mutable std::mutex sentMutex;
  // When a Findnode last went to each endpoint, within about one window.
  std::map<Endpoint, Clock::time_point> lastSent;
};

}  // namespace p2p
}  // namespace dev
