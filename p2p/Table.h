// The discovery table: this node's memory of the nodes it heard from over
// UDP, sorted into 17 buckets by log distance to the own id. Revalidation
// pings the least recently seen node of each bucket and drops nodes that stop
// answering; lookups ask known nodes for more nodes; findClosestNodes answers
// other nodes' lookups; nodeCountBucketWanted shares outbound connections
// among the buckets. While the table is empty the boot nodes are pinged
// again soon, with a bounded back-off, so that nodes started together meet
// within a second whatever their order.
//
// Diversity: one endpoint (address and UDP port) holds one id at a time, in
// entries and replacements alike; outside loopback and private networks one
// /24 network holds at most maxNetworkEntriesPerBucket entries of a bucket
// and maxNetworkEntries of the table. Discovery is unauthenticated, so ids
// cost a sender nothing; its addresses are what it cannot multiply freely.
//
// The host builds the table, sets the settings below and then calls
// start_work once; the settings are only read afterwards. Everything works
// without the threads too: tests call doRevalidate, findNode or
// findClosestNodes directly, may shorten the intervals and may set `sink`.
// Threads: the revalidation and lookup threads (started here), the UDP
// dispatch thread (addSeenNode, admits, findClosestNodes, bucket,
// findnodeLog) and the connect thread (nodeCountBucketWanted, bucket).
// Bucket locks are as Bucket.h says; no channel push and no send is made
// while one is held. admissionMutex is taken before any bucket lock.
// Neither copyable nor movable.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "p2p/Bucket.h"
#include "p2p/FindnodeLog.h"
#include "p2p/Message.h"
#include "p2p/Node.h"
#include "p2p/NodeInfo.h"
#include "p2p/NodeTableEvent.h"
#include "p2p/UDP.h"
#include "utils/Mutex.h"
#include "utils/bytes.h"

namespace dev {
namespace crypto {
class KeyFace;
}

namespace p2p {

// Takes one datagram to send; false when it cannot (the transport is closed).
using DatagramSink = std::function<bool(udp_package)>;

class Table {
 public:
  static constexpr unsigned bucketCount = 17;
  // Distances up to this share bucket 0: random ids are almost never closer,
  // so finer buckets there would stay empty.
  static constexpr unsigned firstBucketDistance = 240;
  // Nodes one lookup asks, and node texts one Findnode answer lists; 16
  // texts keep a Neighbors datagram near 2.7 kB.
  static constexpr std::size_t maxQueryNodes = 16;
  // Unanswered pings in a row after which a node counts as dead: three
  // passes (about a minute or more) tolerate lost datagrams.
  static constexpr int maxLiveChecks = 3;
  // Entries of one /24 network in one bucket: 2 of 16, so lookups and the
  // outbound sweep reach mostly other networks.
  static constexpr std::size_t maxNetworkEntriesPerBucket = 2;
  // Entries of one /24 network in the whole table: a small share of its
  // 272 places, and fewer than the 11 outbound slots.
  static constexpr std::size_t maxNetworkEntries = 10;
  // The longest pause before the boot nodes are pinged again while the
  // table is empty: the pause doubles up to it, so a boot node that
  // is down costs one datagram every few seconds, and one that comes up
  // late is still met within that time.
  static constexpr std::chrono::milliseconds maxBootRetry{4000};

  Table() = default;
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;
  // stop().
  ~Table();

  // --- Settings, set before start_work and only read afterwards ---
  // The host's node-table event channel; no events are sent while it is null.
  NodeTableEventChannel* nodeTableEventChannel = nullptr;
  // Pause of the lookup thread after each lookup.
  std::chrono::milliseconds findNodeInterval{std::chrono::seconds(5)};
  // Pause after each revalidated bucket and after each revalidation pass
  // that found an entry; a pass that found none waits the boot-node
  // back-off instead, never longer than this.
  std::chrono::milliseconds revalidateInterval{std::chrono::seconds(13)};
  // The first pause before the boot nodes are pinged again while the table
  // is empty: a boot node started a moment after this node is met within a
  // second, long before the first slot of a chain started together.
  std::chrono::milliseconds firstBootRetry{500};
  // The own identity: the origin of all distances; its text is the `from`
  // of every message the table sends.
  const NodeInfo* selfInfo = nullptr;
  // The genesis file's boot nodes, pinged while every bucket is empty.
  std::vector<std::shared_ptr<Node>> bootNodes;
  // The UDP transport: datagrams go to its send thread; its port names this
  // node in log lines.
  UDP* udp = nullptr;
  // When set, takes every datagram in place of `udp` (tests).
  DatagramSink sink;
  // The node key, for the hashes of logDist.
  const crypto::KeyFace* key = nullptr;
  // The shared stop flag; null: never set.
  const std::atomic<bool>* stopFlag = nullptr;

  // Where Findnodes went recently; the datagram handler checks Neighbors
  // answers against it.
  FindnodeLog findnodeLog;

  // Starts the revalidation and lookup threads and logs INFO "Started P2P
  // networking nodeID=<128 hex digits>". Call once.
  void start_work();
  // Ends both threads (waking their pauses) and waits for them, which
  // needs the UDP send thread and the event channel's consumer still
  // running. Call before either channel is closed: a fiber channel closed
  // under a pending push hands its consumer a dangling value. Idempotent.
  void stop();

  // 0 for distances up to 240, else d - 240: bucket k > 0 is distance 240 + k.
  static unsigned bucketIndexAtDistance(unsigned distance);
  // The bucket with that index; null above 16.
  Bucket* bucket(unsigned index);
  const Bucket* bucket(unsigned index) const;
  // The bucket of a node id by its distance to the own id.
  Bucket* bucket(const utils::bytes<64>& id);

  // Records that the node was heard from: an entry with its id moves to the
  // end of its bucket (its liveness count cleared when `clear`); a new node
  // that `admits` refuses is ignored; another is appended, or kept among the
  // replacements while the bucket is full. The own id is ignored. A node
  // newly added sends event 0 when a channel is set and the stop flag is not.
  void addSeenNode(const std::shared_ptr<Node>& node, bool clear);
  // Whether a node not yet an entry keeps the diversity rules: no entry or
  // replacement with another id has its ip and UDP port, and, outside
  // loopback and private networks, its /24 network is below its share of
  // its bucket and of the table. Takes each bucket's locks in turn; call
  // with none held.
  bool admits(const NodeInfo& node) const;
  // The first 16 entries, bucket 0 to 16, each in stored order.
  std::vector<std::shared_ptr<Node>> NodeQueryList() const;
  // Sends a Findnode to every node of NodeQueryList, noting each endpoint in
  // findnodeLog first.
  void findNode();
  // Serialises the message once and sends it to each non-null node's ip and
  // UDP port, in list order.
  void udpBroadcast(const MessageInterface* message,
                    const std::vector<std::shared_ptr<Node>>& nodes) const;
  // Up to 16 address texts (as the nodes advertised them) of the entries
  // nearest to target, nearest first; entries with a ping outstanding are
  // left out.
  std::vector<std::string> findClosestNodes(const utils::bytes<64>& target) const;
  // One revalidation pass: the oldest entry of each non-empty bucket gets a
  // Ping, revalidateInterval apart; one that reaches maxLiveChecks + 1
  // unanswered pings is removed with the INFO line "<own UDP port> Removed
  // dead node, info: <info>" and event 1. With every bucket empty the Ping
  // goes to every boot node. Returns early when stopped. True when some
  // bucket had an entry.
  bool doRevalidate();
  // How many of `count` outbound connections each bucket deserves: slots go
  // round the buckets in sweeps, one per bucket holding more entries than
  // the sweep number, until `count` are given or none is left.
  std::array<int, bucketCount> nodeCountBucketWanted(unsigned count) const;

  // Hands one datagram to the sink or the UDP send thread; false when it
  // could not be handed over.
  bool sendPackage(udp_package package) const;
  // The own UDP port: udp's bound port, else selfInfo's.
  uint16_t ownUdpPort() const;

 private:
  // The stop flag or stop() was set.
  bool stopped() const;
  unsigned bucketIndexOf(const utils::bytes<64>& id) const;
  // Moves the entry with that id to the end of its bucket, clearing its
  // count when `clear`; false when there is none. home->entriesMutex held.
  static bool refreshEntry(Bucket* home, const utils::bytes<64>& id, bool clear)
      REQUIRES(home->entriesMutex);
  // Waits `interval` unless stopped first; false when stopped.
  bool pause(std::chrono::milliseconds interval);
  void sendToAll(const SerializedMessage& bytes,
                 const std::vector<std::shared_ptr<Node>>& nodes) const;
  void pushEvent(int kind, const std::shared_ptr<Node>& node) const;
  void revalidateLoop();
  void lookupLoop();

  std::array<Bucket, bucketCount> buckets;
  // Makes the rule check and the addition of a new node one step; taken
  // before any bucket lock. Guards no member of its own.
  utils::Mutex admissionMutex;

  // Orders the wake-up of pauses with the setting of `stopping` (atomic);
  // a leaf lock, held only to set, wait or notify.
  utils::Mutex pauseMutex;
  std::condition_variable pauseWake;
  std::atomic<bool> stopping{false};
  std::thread revalidationThread;
  std::thread lookupThread;
};

}  // namespace p2p
}  // namespace dev
