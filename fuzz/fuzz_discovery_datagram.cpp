// Fuzzes the discovery datagram handler with arbitrary datagrams.
//
// One handler and table live across inputs, as in a running node. The first
// input byte picks the source: its address (one of them was sent a Findnode
// just before, so its Neighbors answers are acted on) and whether the source
// port is the usual 30303 or the next two bytes; the rest is the datagram.
// No input may crash the handler. Whatever it sends is a Ping, Pong or
// Neighbors from this node, no more than one answer plus a full list's pings,
// each small enough for one datagram; answers go back to the source. Every
// table entry has a usable id (neither zero nor the own one).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <glog/logging.h>

#include "crypto/SKey.h"
#include "p2p/DatagramHandler.h"
#include "p2p/FindnodeLog.h"
#include "p2p/Message.h"
#include "p2p/Table.h"
#include "p2p/UDP.h"
#include "proto/message.pb.h"

using namespace dev::p2p;

namespace {

// The largest datagram the UDP transport sends.
constexpr int datagramLimit = 10240;
const char* const askedAddress = "10.0.0.7";
const char* const otherAddress = "10.0.0.9";
constexpr uint16_t usualPort = 30303;

void check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "check failed: %s\n", what);
    abort();
  }
}

struct Discovery {
  Discovery() : self(selfId(), "127.0.0.1", usualPort, usualPort) {
    key.randomInit();
    table.selfInfo = &self;
    table.key = &key;
    table.sink = [this](udp_package package) {
      std::lock_guard<std::mutex> lock(sentMutex);
      sent.push_back(std::move(package));
      return true;
    };
  }
  static dev::utils::bytes<64> selfId() {
    dev::utils::bytes<64> id;
    for (std::size_t i = 0; i < id.size; ++i) id[i] = static_cast<uint8_t>(0xa0 + i);
    return id;
  }
  std::vector<udp_package> takeSent() {
    std::lock_guard<std::mutex> lock(sentMutex);
    std::vector<udp_package> out;
    out.swap(sent);
    return out;
  }

  dev::crypto::SKey key;
  NodeInfo self;
  Table table;
  DatagramHandler handler{&table};
  std::mutex sentMutex;  // guards sent; leaf lock
  std::vector<udp_package> sent;
};

Discovery& discovery() {
  static Discovery* shared = new Discovery;  // one table for all inputs
  return *shared;
}

void checkSent(Discovery& d, const std::vector<udp_package>& sent, const std::string& ip,
               int port) {
  check(sent.size() <= 1 + FindnodeLog::pingsPerFindnode, "too many datagrams for one");
  for (const udp_package& package : sent) {
    check(package.data.second > 0 && package.data.second <= datagramLimit, "datagram size");
    const Message head(package.data.first.get(), package.data.second);
    check(head.parsed() && head.getFrom() == d.self.enode, "sent message is not this node's");
    const int type = head.getType();
    check(type == PingPacket || type == PongPacket || type == NeighborsPacket, "sent kind");
    if (type != PingPacket) {
      check(package.ip == ip && package.port == port, "an answer went elsewhere");
    }
  }
}

void checkTable(Discovery& d) {
  for (unsigned k = 0; k < Table::bucketCount; ++k) {
    for (const auto& node : d.table.bucket(k)->entriesCopy()) {
      check(!node->nodeInfo->id.isZero() && node->nodeInfo->id != d.self.id, "unusable entry");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FLAGS_minloglevel = google::GLOG_ERROR;  // unreadable texts write lines
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  Discovery& d = discovery();
  const uint8_t source = data[0];
  std::size_t at = 1;
  const std::string ip = (source & 1) ? askedAddress : otherAddress;
  int port = usualPort;
  if ((source & 2) && size >= 3) {
    port = (data[1] << 8) | data[2];
    at = 3;
  }
  d.table.findnodeLog.noteSent(askedAddress, static_cast<uint16_t>(port),
                               FindnodeLog::Clock::now());
  const std::size_t length = size - at;
  std::shared_ptr<unsigned char> bytes(new unsigned char[length + 1],
                                       std::default_delete<unsigned char[]>());
  std::copy(data + at, data + size, bytes.get());
  d.handler.handle_udp_package({bytes, static_cast<int>(length)}, ip, port);
  checkSent(d, d.takeSent(), ip, port);
  checkTable(d);
  return 0;
}
