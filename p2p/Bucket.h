// One bucket of the discovery table: the nodes at one range of log distance
// from this node, the least recently seen first, and a bounded list of nodes
// met while the bucket was full, the newest first.
//
// Used by the table, the datagram handler and connection management from
// several threads. Lock order: entriesMutex before replacementsMutex; never
// the mutexes of two buckets at once; no channel push or send while either
// is held. Neither copyable nor movable.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "p2p/Node.h"
#include "utils/Mutex.h"
#include "utils/bytes.h"

namespace dev {
namespace p2p {

class Bucket {
 public:
  // Entries a bucket holds: enough nodes per distance for lookups to find
  // live peers while one ping per bucket every pass keeps them fresh.
  static constexpr std::size_t maxEntries = 16;
  // Nodes kept aside while the bucket is full; the oldest drop out first.
  static constexpr std::size_t maxReplacements = 10;

  Bucket() = default;
  Bucket(const Bucket&) = delete;
  Bucket& operator=(const Bucket&) = delete;

  // Position of the entry with that id, or -1. The caller holds entriesMutex.
  int entriesContainNode(const utils::bytes<64>& id) const REQUIRES(entriesMutex);
  // Copy of the entries, taken under entriesMutex.
  std::vector<std::shared_ptr<Node>> entriesCopy() const EXCLUDES(entriesMutex);
  // The least recently seen entry, or null; under entriesMutex.
  std::shared_ptr<Node> oldestEntry() const EXCLUDES(entriesMutex);
  // Number of entries; under entriesMutex.
  std::size_t entryCount() const EXCLUDES(entriesMutex);

  // Removes the entry with the node's id, if any, keeping the order of the
  // rest; takes entriesMutex.
  void deleteEntriesNode(const std::shared_ptr<Node>& node) EXCLUDES(entriesMutex);
  // The same on the replacements; takes replacementsMutex.
  void deleteReplacementNode(const std::shared_ptr<Node>& node) EXCLUDES(replacementsMutex);
  // Puts the node first among the replacements (the oldest leave beyond
  // maxReplacements) unless one with its id is there already, which keeps
  // its place; takes replacementsMutex.
  void addReplacement(const std::shared_ptr<Node>& node) EXCLUDES(replacementsMutex);
  // Copy of the replacements, newest first; under replacementsMutex.
  std::vector<std::shared_ptr<Node>> replacementsCopy() const EXCLUDES(replacementsMutex);

  // Guards entries. Taken before replacementsMutex.
  mutable utils::Mutex entriesMutex;
  // Guards replacements. Taken alone or inside entriesMutex.
  mutable utils::Mutex replacementsMutex ACQUIRED_AFTER(entriesMutex);
  // At most maxEntries nodes, distinct ids, least recently seen first.
  std::vector<std::shared_ptr<Node>> entries GUARDED_BY(entriesMutex);
  // At most maxReplacements nodes, distinct ids, newest first.
  std::vector<std::shared_ptr<Node>> replacements GUARDED_BY(replacementsMutex);
};

}  // namespace p2p
}  // namespace dev
