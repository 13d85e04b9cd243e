// Three nodes on 127.0.0.1, each with its own UDP socket, table, handler and
// dispatch thread, find each other: B and C boot from A, so A learns both
// from their pings, and B learns C only through A's Neighbors answer.
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "crypto/SKey.h"
#include "p2p/DatagramHandler.h"
#include "p2p/Table.h"
#include "p2p/UDP.h"
#include "tests/p2p/DiscoverySupport.h"
#include "utils/Mutex.h"

namespace dev {
namespace p2p {
namespace {

// Pauses short enough for the test, long enough not to spin.
constexpr std::chrono::milliseconds testInterval(50);

class DiscoveryNode {
 public:
  DiscoveryNode() : udp(0) {
    key.randomInit();
    udp.start_listening();
    self = std::make_unique<NodeInfo>(key.getPublicKey(), "127.0.0.1", 30303, udp.port());
    table.selfInfo = self.get();
    table.key = &key;
    table.udp = &udp;
    table.revalidateInterval = testInterval;
    table.findNodeInterval = testInterval;
  }
  ~DiscoveryNode() {
    // Producers before the consumers they feed (see UDP.h).
    table.stop();
    udp.stop_receiving();
    udp.receiveChannel.close();
    if (dispatch.joinable()) dispatch.join();
  }

  void bootFrom(const DiscoveryNode& other) {
    table.bootNodes.push_back(std::make_shared<Node>(other.self->enode));
  }
  void start() {
    udp.start_receiving();
    dispatch = std::thread([this] { dispatchDatagrams(&udp, &handler); });
    table.start_work();
  }
  bool knows(const DiscoveryNode& other) {
    Bucket* home = table.bucket(other.self->id);
    dev::utils::MutexLock lock(home->entriesMutex);
    return home->entriesContainNode(other.self->id) != -1;
  }

  crypto::SKey key;
  UDP udp;
  std::unique_ptr<NodeInfo> self;
  Table table;
  DatagramHandler handler{&table};
  std::thread dispatch;
};

TEST(DiscoveryEndToEndTest, NodesFindEachOtherThroughABootNode) {
  DiscoveryNode a;
  DiscoveryNode b;
  DiscoveryNode c;
  b.bootFrom(a);
  c.bootFrom(a);
  a.start();
  b.start();
  c.start();

  EXPECT_TRUE(testing::waitUntil([&] { return a.knows(b) && a.knows(c); }));
  EXPECT_TRUE(testing::waitUntil([&] { return b.knows(a) && c.knows(a); }));
  EXPECT_TRUE(testing::waitUntil([&] { return b.knows(c) && c.knows(b); }))
      << "learnt only from A's Neighbors answers";
}

}  // namespace
}  // namespace p2p
}  // namespace dev
