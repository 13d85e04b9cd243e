/*
 * Keeps buckets of known nodes current with two threads: one walks the buckets, pings the oldest
 * entry of those that have one and drops nodes whose pings stay unanswered, the other sends
 * find-node requests to nodes of the table. addSeenNode brings nodes in, moving a known one to the
 * back of its bucket and testing a new one against the network limits; additions and removals are
 * pushed as events. Locks nest in the order admissionMutex, entriesMutex, replacementsMutex.
 */
#include "p2p/Table.h"

#include <algorithm>

#include <glog/logging.h>

#include "crypto/KeyFace.h"
#include "p2p/DiscoveryMessages.h"
#include "p2p/NetworkGroup.h"
#include "p2p/distance.h"

namespace dev {
namespace p2p {

namespace {
using NodeList = std::vector<std::shared_ptr<Node>>;
}  // namespace

constexpr std::chrono::milliseconds Table::maxBootRetry;

Table::~Table() {
  stop();
}

// Must not run while the threads of an earlier call are still joinable, since assigning to such a
// std::thread terminates the program.
void Table::start_work() {
  revalidationThread = std::thread([this] { revalidateLoop(); });
  lookupThread = std::thread([this] { lookupLoop(); });
  LOG(INFO) << "Started P2P networking nodeID=" << selfInfo->id.toString();
}

void Table::stop() {
  {
    // Setting the flag under pauseMutex keeps it from falling between pause()'s test and its
    // sleep, where the notification would be lost and the join would wait out the interval.
    utils::MutexLock lock(pauseMutex);
    stopping = true;
  }
  pauseWake.notify_all();
  if (revalidationThread.joinable()) revalidationThread.join();
  if (lookupThread.joinable()) lookupThread.join();
}

// Only stopping cuts a pause short; a raised stopFlag is noticed when the current interval has run
// out.
bool Table::stopped() const {
  return stopping || (stopFlag != nullptr && stopFlag->load());
}

bool Table::pause(std::chrono::milliseconds interval) {
  utils::UniqueLock lock(pauseMutex);
  // Waits out the whole interval: a signal or a spurious wake-up resumes it.
  pauseWake.wait_for(lock, interval, [this] { return stopping.load(); });
  lock.unlock();
  return !stopped();
}

void Table::revalidateLoop() {
  std::chrono::milliseconds bootRetry = firstBootRetry;
  while (!stopped()) {
    // While the table is empty, doRevalidate has just pinged the boot nodes, and the wait before
    // the next try doubles up to maxBootRetry, never exceeding revalidateInterval. A round that
    // finds an entry resets it.
    if (doRevalidate() || bootNodes.empty()) {
      bootRetry = firstBootRetry;
      if (!pause(revalidateInterval)) return;
      continue;
    }
    if (!pause(std::min(bootRetry, revalidateInterval))) return;
    bootRetry = std::min(bootRetry * 2, maxBootRetry);
  }
}

void Table::lookupLoop() {
  while (!stopped()) {
    findNode();
    if (!pause(findNodeInterval)) return;
  }
}

// Near distances share bucket 0, which also keeps the unsigned subtraction from wrapping;
// firstBucketDistance + 3 gives index 3.
unsigned Table::bucketIndexAtDistance(unsigned distance) {
  return distance <= firstBucketDistance ? 0 : distance - firstBucketDistance;
}

Bucket* Table::bucket(unsigned index) {
  return index < bucketCount ? &buckets[index] : nullptr;
}

const Bucket* Table::bucket(unsigned index) const {
  return index < bucketCount ? &buckets[index] : nullptr;
}

unsigned Table::bucketIndexOf(const utils::bytes<64>& id) const {
  return bucketIndexAtDistance(static_cast<unsigned>(logDist(key, selfInfo->id, id)));
}

Bucket* Table::bucket(const utils::bytes<64>& id) {
  return bucket(bucketIndexOf(id));
}

// The caller holds entriesMutex. The local shared_ptr keeps the node alive between the erase and
// the push to the back.
bool Table::refreshEntry(Bucket* home, const utils::bytes<64>& id, bool clear) {
  const int position = home->entriesContainNode(id);
  if (position < 0) return false;
  const std::shared_ptr<Node> stored = home->entries[static_cast<std::size_t>(position)];
  if (clear) stored->clearLiveChecks();
  home->entries.erase(home->entries.begin() + position);
  home->entries.push_back(stored);
  return true;
}

// Call with admissionMutex held and no bucket locked, as this locks the buckets in turn, the home
// one included. Another id at the same address and port refuses the node, even from a replacement
// list. The network counts cover entries only and leave out the node's own id.
bool Table::admits(const NodeInfo& node) const {
  const bool limited = !exemptFromNetworkLimits(node.ip);
  const std::string network = limited ? networkOf(node.ip) : std::string();
  const unsigned home = bucketIndexOf(node.id);
  const auto sameEndpoint = [&node](const std::shared_ptr<Node>& other) {
    const NodeInfo& info = *other->nodeInfo;
    return info.id != node.id && info.udpPort == node.udpPort && info.ip == node.ip;
  };
  std::size_t inTable = 0;
  std::size_t inHome = 0;
  for (unsigned k = 0; k < bucketCount; ++k) {
    const Bucket& each = buckets[k];
    utils::MutexLock entriesLock(each.entriesMutex);
    for (const std::shared_ptr<Node>& entry : each.entries) {
      if (sameEndpoint(entry)) return false;
      if (limited && entry->nodeInfo->id != node.id && networkOf(entry->nodeInfo->ip) == network) {
        ++inTable;
        if (k == home) ++inHome;
      }
    }
    utils::MutexLock replacementsLock(each.replacementsMutex);
    for (const std::shared_ptr<Node>& replacement : each.replacements) {
      if (sameEndpoint(replacement)) return false;
    }
  }
  return !limited || (inHome < maxNetworkEntriesPerBucket && inTable < maxNetworkEntries);
}

void Table::addSeenNode(const std::shared_ptr<Node>& node, bool clear) {
  const utils::bytes<64>& id = node->nodeInfo->id;
  if (id == selfInfo->id) return;
  Bucket* home = bucket(id);
  {
    utils::MutexLock lock(home->entriesMutex);
    // A known node is handled here without the scan of the whole table.
    if (refreshEntry(home, id, clear)) return;
  }
  bool added = false;
  {
    // Held from the check to the insertion: with a network one below its limit, two threads could
    // otherwise both pass admits and both add.
    utils::MutexLock admission(admissionMutex);
    if (!admits(*node->nodeInfo)) return;
    utils::MutexLock lock(home->entriesMutex);
    if (refreshEntry(home, id, clear)) return;  // added meanwhile by another thread
    if (home->entries.size() >= Bucket::maxEntries) {
      home->addReplacement(node);
    } else {
      home->entries.push_back(node);
      // Keeps the node from standing in both lists.
      home->deleteReplacementNode(node);
      added = true;
    }
  }
  // Pushed after the bucket is unlocked: the push waits for the consumer.
  if (added && !stopped()) pushEvent(NodeTableEvent::nodeAdded, node);
}

void Table::pushEvent(int kind, const std::shared_ptr<Node>& node) const {
  if (nodeTableEventChannel != nullptr) nodeTableEventChannel->push(NodeTableEvent{kind, node});
}

// Fills up from bucket 0, the nearest ids, working on copies so that no bucket stays locked while
// the caller sends.
NodeList Table::NodeQueryList() const {
  NodeList result;
  for (const Bucket& each : buckets) {
    for (const std::shared_ptr<Node>& node : each.entriesCopy()) {
      if (result.size() >= maxQueryNodes) return result;
      result.push_back(node);
    }
  }
  return result;
}

void Table::findNode() {
  const NodeList nodes = NodeQueryList();
  const auto now = FindnodeLog::Clock::now();
  // Noted before sending, so that a fast answer finds its record.
  for (const std::shared_ptr<Node>& node : nodes) {
    findnodeLog.noteSent(node->nodeInfo->ip, node->nodeInfo->udpPort, now);
  }
  const FindnodeMsg message(selfInfo->enode);
  udpBroadcast(&message, nodes);
}

void Table::udpBroadcast(const MessageInterface* message, const NodeList& nodes) const {
  sendToAll(message->serialized(), nodes);
}

void Table::sendToAll(const SerializedMessage& bytes, const NodeList& nodes) const {
  for (const std::shared_ptr<Node>& node : nodes) {
    if (node == nullptr) continue;
    sendPackage(udp_package{bytes, node->nodeInfo->ip, node->nodeInfo->udpPort});
  }
}

bool Table::sendPackage(udp_package package) const {
  // A sink, when set, takes the package in place of the UDP socket.
  if (sink) return sink(std::move(package));
  return udp != nullptr && udp->send(std::move(package));
}

uint16_t Table::ownUdpPort() const {
  return udp != nullptr ? udp->port() : selfInfo->udpPort;
}

std::vector<std::string> Table::findClosestNodes(const utils::bytes<64>& target) const {
  const utils::bytes<32> targetDigest = key->hash(target.data(), target.size);
  // One slot per distance sorts the nodes without comparing them; reading the slots upwards gives
  // the nearest first.
  std::vector<std::vector<std::string>> byDistance(maxLogDistance + 1);
  for (const Bucket& each : buckets) {
    for (const std::shared_ptr<Node>& node : each.entriesCopy()) {
      if (node->liveChecks > 0) continue;  // a ping is outstanding
      const utils::bytes<64>& id = node->nodeInfo->id;
      // The address this node learned for it (the source of its
      // datagrams), not the one it advertised: that is often 127.0.0.1.
      const NodeInfo& info = *node->nodeInfo;
      byDistance[logDistOfDigests(targetDigest, key->hash(id.data(), id.size))].push_back(
          NodeInfo::calculateEnodeID(id, info.ip, info.tcpPort, info.udpPort));
    }
  }
  std::vector<std::string> result;
  for (const std::vector<std::string>& texts : byDistance) {
    result.insert(result.end(), texts.begin(), texts.end());
    if (result.size() >= maxQueryNodes) break;
  }
  // Whole slots are appended, so the last may overshoot: maxQueryNodes - 1 texts plus a slot of 3
  // leaves 2 to cut.
  if (result.size() > maxQueryNodes) result.resize(maxQueryNodes);
  return result;
}

bool Table::doRevalidate() {
  const SerializedMessage ping = PingMsg(selfInfo->enode).serialized();
  bool anyEntry = false;
  for (Bucket& each : buckets) {
    if (stopped()) return anyEntry;
    const std::shared_ptr<Node> node = each.oldestEntry();
    if (node == nullptr) continue;
    anyEntry = true;
    // Counted before the ping leaves, so that a fast pong clears it.
    node->addLiveChecks();
    sendPackage(udp_package{ping, node->nodeInfo->ip, node->nodeInfo->udpPort});
    // The count grows by one per ping until addSeenNode clears it. Were maxLiveChecks 3, the
    // fourth ping in a row without a clearing would remove the node.
    if (node->liveChecks > maxLiveChecks) {
      LOG(INFO) << ownUdpPort() << " Removed dead node, info: " << node->info();
      each.deleteEntriesNode(node);
      pushEvent(NodeTableEvent::nodeDead, node);
    }
    // Only buckets with an entry cost an interval, so a round over 5 of them takes about five.
    if (!pause(revalidateInterval)) return anyEntry;
  }
  if (!anyEntry) sendToAll(ping, bootNodes);
  return anyEntry;
}

// Shares count out one per bucket and sweep, passing over buckets with no entry left to give.
// Entry counts 3, 1, 0, 2 and count 5 give 1, 1, 0, 1 after the first sweep and 2, 1, 0, 2 in the
// second. A count above the total ends with the first sweep that gives nothing.
std::array<int, Table::bucketCount> Table::nodeCountBucketWanted(unsigned count) const {
  std::array<int, bucketCount> wanted{};
  unsigned given = 0;
  if (count == 0) return wanted;
  for (std::size_t sweep = 0;; ++sweep) {
    bool gaveAny = false;
    for (std::size_t k = 0; k < bucketCount; ++k) {
      if (buckets[k].entryCount() <= sweep) continue;
      ++wanted[k];
      gaveAny = true;
      if (++given == count) return wanted;
    }
    if (!gaveAny) return wanted;
  }
}

}  // namespace p2p
}  // namespace dev
