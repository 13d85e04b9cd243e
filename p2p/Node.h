// The discovery table's record of one node: its identity and the small state
// that revalidation and connection management keep about it.
//
// Always held by std::shared_ptr (buckets, the boot-node list, query lists and
// connection attempts share it). liveChecks is changed by the revalidation
// and datagram threads, lastAttempt written by the network thread and read by
// the connect thread; both are atomic. nodeInfo is only read once shared.
// Neither copyable nor movable.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "p2p/NodeInfo.h"
#include "utils/bytes.h"

namespace dev {
namespace crypto {
class KeyFace;
}

namespace p2p {

class Node {
 public:
  // Parses the address text (see NodeInfo); liveChecks 0, lastAttempt the epoch.
  explicit Node(const std::string& text);
  // A record of an identity already parsed; the same initial state.
  explicit Node(NodeInfo info);
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // The node id of a key: a copy of its public key.
  static utils::bytes<64> calculateNodeID(const crypto::KeyFace* key);

  // One more liveness ping sent and not yet answered.
  void addLiveChecks() { ++liveChecks; }
  // The node answered: no ping outstanding.
  void clearLiveChecks() { liveChecks = 0; }
  // "address: <ip>:<udpPort>, nodeID: <128 hex digits>", for log lines.
  std::string info() const;

  // Liveness pings sent and not yet answered.
  std::atomic<int> liveChecks{0};
  std::shared_ptr<NodeInfo> nodeInfo;
  // When the last outbound connection attempt completed; the epoch until then.
  std::atomic<std::chrono::system_clock::time_point> lastAttempt{
      std::chrono::system_clock::time_point{}};
};

}  // namespace p2p
}  // namespace dev
