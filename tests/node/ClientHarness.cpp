/*
 * Builds a complete node in a temporary directory and drives it from outside over real sockets.
 * Node picks the voters and ports, writes the genesis and key files, then creates the client on a
 * settable clock. Peer shakes hands with that node and lets its own thread sort incoming payloads
 * by message type, from where the test thread takes them. Frames and cursors are shared between
 * those two threads under one mutex, while waits on the test thread go through the fiber-aware
 * polling loop.
 */
#include "tests/node/ClientHarness.h"

#include <algorithm>
#include <fstream>

#include <boost/fiber/operations.hpp>
#include <json/json.h>

#include "p2p/BlockMessages.h"
#include "p2p/SyncMessages.h"
#include "proto/message.pb.h"
#include "utils/hex.h"

namespace clienttest {

namespace {

constexpr int64_t kNs = 1000000000;
// The address a raw peer writes into its address text; nothing listens there.
std::atomic<uint16_t> nextPeerPort{41000};

}  // namespace

// The condition runs many times and once more after the deadline, so success during the last sleep
// still counts. Sleeping the fiber, not the thread, lets the fetcher's fibers run on this thread.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return condition();
    boost::this_fiber::sleep_for(2ms);
  }
  return true;
}

TempDir::TempDir()
    : dir(boost::filesystem::temp_directory_path() /
          boost::filesystem::unique_path("tess-client-%%%%-%%%%-%%%%")) {
  boost::filesystem::create_directories(dir);
}

TempDir::~TempDir() {
  boost::system::error_code ignored;
  boost::filesystem::remove_all(dir, ignored);
}

Node::Node(NodeOptions options)
    : options(options),
      nodeKeyFile(harness::keyNumber(9)),
      clock(std::make_shared<harness::ManualClock>(static_cast<int64_t>(G + T) * kNs)),
      key(dev::crypto::newKey()) {
  // Four keys fill heights 2 to 5 in one round; with nodeVotes a fifth voter extends the round to
  // height 6.
  for (unsigned n = 1; n <= 4; ++n) proposers.push_back(harness::keyNumber(n));
  if (options.nodeVotes) proposers.push_back(nodeKeyFile);
  // Round 1 keeps the genesis order: the voters by their key text.
  std::sort(proposers.begin(), proposers.end(), [](const KeyPtr& a, const KeyPtr& b) {
    return a->getPublicKey().toString() < b->getPublicKey().toString();
  });
  tcpPort = options.tcpPort != 0 ? options.tcpPort : dev::p2p::test::freeTcpPort();
  udpPort = dev::p2p::test::freeUdpPort();
  prepareFiles();
  if (options.build) build();
}

Node::~Node() {
  // Drops this reference while the key, genesis and directory handed to the client still exist.
  client.reset();
}

void Node::prepareFiles() {
  Json::Value root;
  root["config"]["chainId"] = 1;
  root["config"]["blockTime"] = T;
  const uint64_t genesisTime = options.wallClock ? dev::core::systemClock()->nowSeconds() - T : G;
  root["timestamp"] = dev::utils::uint64ToHex(genesisTime, true);
  root["extraData"] = "0x00";
  root["parentHash"] = "0x00";
  unsigned number = 1;
  for (const KeyPtr& voter : proposers)
    root["allocVotes"][voter->getPublicKey().toString()] =
        harness::voteOf(voter, "0" + std::to_string(number++))->toJson();
  root["bootNodes"] = Json::Value(Json::arrayValue);
  // The temporary stream closes at the end of this statement, so the file is complete before
  // Genesis gets its path.
  std::ofstream(dir.path() / "genesis.json")
      << Json::writeString(Json::StreamWriterBuilder(), root);
  boost::filesystem::create_directories(dir.path() / "keystore");
  nodeKeyFile->saveToFile(dir.path() / "keystore");
  genesis = std::make_unique<dev::core::Genesis>(dir.path() / "genesis.json", key.get());
}

void Node::build() {
  std::shared_ptr<const dev::core::Clock> timing = clock;
  if (options.wallClock) timing = dev::core::systemClock();
  client = std::make_shared<dev::node::Client>(
      tcpPort, udpPort, options.http, options.httpAddr, options.httpPort, key.get(),
      dir.path() / "keystore", dir.path(), *genesis, options.kind, 8192,
      dev::core::EngineTiming{timing, false}, options.fetcher);
  at(T);
  if (options.start) client->start_network(false);
}

void Node::at(double seconds) {
  // Only the offset passes through double: nanoseconds since the epoch, about 1.7e18, exceed the
  // 2^53 up to which a double holds every integer. at(2.5) adds 2500000000 ns to G.
  clock->set(static_cast<int64_t>(G) * kNs + static_cast<int64_t>(seconds * kNs));
  chain().engine().updateSlotClock();
}

BlockPtr Node::blockAt(const BlockPtr& parent, uint64_t height, uint64_t timestamp,
                       const std::string& extra) const {
  return harness::childOf(parent, height, proposerOf(height), timestamp, [&](dev::core::Block& b) {
    if (!extra.empty()) b.getHeader()->setExtraData(extra);
  });
}

Peer::Peer(Node& node, const KeyPtr& key, bool held)
    : id(key ? key->getPublicKey() : dev::p2p::test::randomId()), ownPort(nextPeerPort++) {
  // The handshake returning does not yet mean the host lists the session, so wait for that too; a
  // failed handshake skips the wait and leaves `ok` false.
  ok = socket.handshake(node.tcpPort, id, ownPort) &&
       eventually([&] { return node.host().havePeerSession(id); });
  if (!held) startReading();
}

Peer::~Peer() {
  // Set before the shutdown, so that the reader finds it once its read returns. The join must come
  // before the members the thread uses are destroyed.
  stop = true;
  socket.shutdownBoth();
  if (reader.joinable()) reader.join();
}

void Peer::startReading() {
  if (!reader.joinable()) reader = std::thread([this] { readLoop(); });
}

void Peer::send(const dev::p2p::MessageInterface& message) const {
  const dev::p2p::SerializedMessage bytes = message.serialized();
  socket.sendAll(dev::p2p::test::frameOf(
      std::string(reinterpret_cast<const char*>(bytes.first.get()), bytes.second)));
}

void Peer::readLoop() {
  while (!stop) {
    // The bounded wait lets the loop look at `stop` even when the node sends nothing.
    const std::optional<std::string> payload = socket.readFrame(500ms);
    if (!payload) {
      std::this_thread::sleep_for(1ms);  // a time-out, or the end of the connection
      continue;
    }
    // Parsed only to learn the type; the whole payload is stored. A payload that does not parse is
    // dropped and not counted.
    TCPMessageProto head;
    if (!head.ParseFromString(*payload)) continue;
    std::lock_guard<std::mutex> lock(framesMutex);
    frames[head.type()].push_back(*payload);
  }
}

// Frames are never erased; read[type] is a cursor into them. With three frames and a cursor of 1,
// this returns the second and moves the cursor to 2, while count() still gives 3. The lock is
// released between polls so the reader can append, and since the list only grows, the frame found
// is still there when the lock is taken again, provided one thread does the taking.
std::optional<std::string> Peer::next(int type, std::chrono::milliseconds timeout) {
  const auto unread = [&] {
    std::lock_guard<std::mutex> lock(framesMutex);
    return frames[type].size() > read[type];
  };
  if (!eventually(unread, timeout)) return std::nullopt;
  std::lock_guard<std::mutex> lock(framesMutex);
  return frames[type][read[type]++];
}

std::size_t Peer::count(int type) {
  // Needed for a look as well: operator[] inserts an empty list for a type not seen before.
  std::lock_guard<std::mutex> lock(framesMutex);
  return frames[type].size();
}

dev::utils::h256 headerHashOf(int type, const std::string& payload) {
  const auto* data = reinterpret_cast<const unsigned char*>(payload.data());
  const int length = static_cast<int>(payload.size());
  switch (type) {
    case BlockInvPacket:
      return dev::p2p::BlockInvMsg(data, length).getHeader()->getHash();
    case GetBlockPacket:
      return dev::p2p::GetBlockMsg(data, length).getHeader()->getHash();
    case RequestSyncPacket:
      return dev::p2p::RequestSyncMsg(data, length).getHeader()->getHash();
    case NewBlockPacket:
    case SyncBlockPacket:
      return dev::p2p::NewBlockMsg(data, length).getBlock()->getHeader()->getHash();
    default:
      // Other types yield a default-constructed hash rather than an error.
      return dev::utils::h256();
  }
}

}  // namespace clienttest
