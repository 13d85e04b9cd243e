// Where and when this node last sent a Findnode: a Neighbors datagram is
// acted on only from an endpoint that was asked within the answer window, so
// nobody can make this node ping addresses it never asked about. The
// answers to one Findnode together may cause at most pingsPerFindnode pings,
// however many datagrams they come in.
//
// Filled by the lookup thread, read by the UDP dispatch thread; every
// operation takes sentMutex (a leaf lock: no other lock is taken inside it,
// and no bucket mutex is held around it). Neither copyable nor movable.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "utils/Mutex.h"

namespace dev {
namespace p2p {

class FindnodeLog {
 public:
  using Clock = std::chrono::steady_clock;

  // How long after a Findnode its answer is accepted: a reply normally takes
  // well under a second, and lookups repeat every 5 seconds.
  static constexpr std::chrono::seconds answerWindow{10};
  // Pings the Neighbors answers to one Findnode may cause together: one
  // full answer's worth (an answer lists at most 16 nodes).
  static constexpr std::size_t pingsPerFindnode = 16;

  FindnodeLog() = default;
  FindnodeLog(const FindnodeLog&) = delete;
  FindnodeLog& operator=(const FindnodeLog&) = delete;

  // Records a Findnode sent to ip:port at `now`, with a fresh allowance of
  // pings; forgets records older than the window.
  void noteSent(const std::string& ip, uint16_t port, Clock::time_point now);
  // Whether a Findnode went to ip:port no longer than the window before `now`.
  bool sentRecently(const std::string& ip, uint16_t port, Clock::time_point now) const;
  // Takes one ping from the allowance of the Findnode sent to ip:port; false
  // when none went there within the window or its allowance is spent.
  bool takePing(const std::string& ip, uint16_t port, Clock::time_point now);

 private:
  using Endpoint = std::pair<std::string, uint16_t>;
  struct Question {
    Clock::time_point sent;
    std::size_t pingsLeft;
  };

  // Guards lastSent; leaf lock.
  mutable utils::Mutex sentMutex;
  // The last Findnode to each endpoint, within about one window.
  std::map<Endpoint, Question> lastSent GUARDED_BY(sentMutex);
};

}  // namespace p2p
}  // namespace dev
