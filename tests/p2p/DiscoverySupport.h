// Helpers for the discovery tests: node ids placed in a chosen bucket, address
// texts, a table wired to a recording sink, and a collector of table events.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crypto/SKey.h"
#include "p2p/Message.h"
#include "p2p/NodeInfo.h"
#include "p2p/NodeTableEvent.h"
#include "p2p/Table.h"
#include "p2p/UDP.h"
#include "p2p/distance.h"
#include "utils/bytes.h"

namespace dev {
namespace p2p {
namespace testing {

// A 64-byte id from a counter: byte i holds (seed >> 8 * (i % 8)) plus i.
inline utils::bytes<64> idFromSeed(uint64_t seed) {
  utils::bytes<64> id;
  for (std::size_t i = 0; i < id.size; ++i) {
    id[i] = static_cast<uint8_t>((seed >> (8 * (i % 8))) + i);
  }
  return id;
}

// The next id, from *seed on, whose bucket relative to `self` is `bucket`.
inline utils::bytes<64> idInBucket(const crypto::KeyFace& key, const utils::bytes<64>& self,
                                   unsigned bucket, uint64_t* seed) {
  for (;; ++*seed) {
    const utils::bytes<64> id = idFromSeed(*seed);
    if (Table::bucketIndexAtDistance(static_cast<unsigned>(logDist(&key, self, id))) == bucket) {
      ++*seed;
      return id;
    }
  }
}

// "enode://<id>@<ip>:<tcp>" with "?discport=<udp>" when the ports differ.
inline std::string enodeOf(const utils::bytes<64>& id, const std::string& ip, uint16_t tcpPort,
                           uint16_t udpPort) {
  return NodeInfo::calculateEnodeID(id, ip, tcpPort, udpPort);
}

// Every datagram handed to the sink, in order. Thread-safe.
class SentDatagrams {
 public:
  DatagramSink sink() {
    return [this](udp_package package) {
      std::lock_guard<std::mutex> lock(sentMutex);
      sent.push_back(std::move(package));
      return true;
    };
  }
  std::vector<udp_package> take() {
    std::lock_guard<std::mutex> lock(sentMutex);
    std::vector<udp_package> out;
    out.swap(sent);
    return out;
  }

 private:
  std::mutex sentMutex;  // guards sent; leaf lock
  std::vector<udp_package> sent;
};

// The kind and sender of a sent datagram.
inline Message headOf(const udp_package& package) {
  return Message(package.data.first.get(), package.data.second);
}

// Polls `condition` until it holds or `limit` passes; its last value.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Takes every event of a channel on its own thread until the channel closes.
class EventCollector {
 public:
  explicit EventCollector(NodeTableEventChannel* channel)
      : channel(channel), consumer([this] {
          NodeTableEvent event;
          while (this->channel->pop(event) == boost::fibers::channel_op_status::success) {
            if (event.kind == marker) continue;
            std::lock_guard<std::mutex> lock(eventsMutex);
            events.push_back(event);
          }
        }) {}
  ~EventCollector() {
    channel->close();
    consumer.join();
  }
  // Every event pushed before this call. A marker pushed through the channel
  // is taken only after the consumer recorded everything before it.
  std::vector<NodeTableEvent> taken() {
    channel->push(NodeTableEvent{marker, nullptr});
    std::lock_guard<std::mutex> lock(eventsMutex);
    return events;
  }

 private:
  static constexpr int marker = -1;

  NodeTableEventChannel* channel;
  std::mutex eventsMutex;  // guards events; leaf lock
  std::vector<NodeTableEvent> events;
  std::thread consumer;
};

// A table around a fixed own id, recording what it sends; intervals zero so
// that a revalidation pass runs at once.
struct TableFixture {
  TableFixture() : self(idFromSeed(0xfeedface), "127.0.0.1", 30303, 30303) {
    table.selfInfo = &self;
    table.key = &key;
    table.sink = sent.sink();
    table.revalidateInterval = std::chrono::milliseconds(0);
    table.findNodeInterval = std::chrono::milliseconds(0);
  }

  // A new node in `bucket`, advertised at 127.0.0.1, whose record holds `ip`
  // and `port` as a datagram handler would leave them; port 0 stands for a
  // port of its own, since the table holds one id per endpoint.
  std::shared_ptr<Node> nodeInBucket(unsigned bucket, const std::string& ip = "10.0.0.9",
                                     uint16_t port = 0) {
    if (port == 0) port = nextPort++;
    const utils::bytes<64> id = idInBucket(key, self.id, bucket, &seed);
    auto node = std::make_shared<Node>(enodeOf(id, "127.0.0.1", port, port));
    node->nodeInfo->ip = ip;
    return node;
  }

  crypto::SKey key;
  NodeInfo self;
  SentDatagrams sent;
  Table table;
  uint64_t seed = 1;
  uint16_t nextPort = 40000;
};

}  // namespace testing
}  // namespace p2p
}  // namespace dev
