/*
 * Keeps two ordered node lists, each under its own mutex. Nodes are matched by id and not by
 * pointer, so another Node object with the same id finds the stored one. Readers get copies made
 * under the lock; the copied pointers still refer to the shared nodes.
 */
#include "p2p/Bucket.h"

#include <algorithm>

namespace dev {
namespace p2p {

namespace {

using NodeList = std::vector<std::shared_ptr<Node>>;

NodeList::iterator findId(NodeList& nodes, const utils::bytes<64>& id) {
  return std::find_if(nodes.begin(), nodes.end(), [&id](const std::shared_ptr<Node>& node) {
    return node->nodeInfo->id == id;
  });
}

}  // namespace

int Bucket::entriesContainNode(const utils::bytes<64>& id) const {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i]->nodeInfo->id == id) return static_cast<int>(i);
  }
  return -1;
}

NodeList Bucket::entriesCopy() const {
  utils::MutexLock lock(entriesMutex);
  return entries;
}

std::shared_ptr<Node> Bucket::oldestEntry() const {
  utils::MutexLock lock(entriesMutex);
  // The returned pointer keeps the node alive even if its entry is erased after the unlock.
  return entries.empty() ? nullptr : entries.front();
}

std::size_t Bucket::entryCount() const {
  utils::MutexLock lock(entriesMutex);
  return entries.size();
}

void Bucket::deleteEntriesNode(const std::shared_ptr<Node>& node) {
  utils::MutexLock lock(entriesMutex);
  const auto found = findId(entries, node->nodeInfo->id);
  if (found != entries.end()) entries.erase(found);
}

void Bucket::deleteReplacementNode(const std::shared_ptr<Node>& node) {
  utils::MutexLock lock(replacementsMutex);
  const auto found = findId(replacements, node->nodeInfo->id);
  if (found != replacements.end()) replacements.erase(found);
}

void Bucket::addReplacement(const std::shared_ptr<Node>& node) {
  utils::MutexLock lock(replacementsMutex);
  // Checked before trimming, or a duplicate would push out the oldest node for nothing.
  if (findId(replacements, node->nodeInfo->id) != replacements.end()) return;
  // With 10 held, this keeps the 9 newest and the insertion makes 10 again.
  if (replacements.size() >= maxReplacements) replacements.resize(maxReplacements - 1);
  replacements.insert(replacements.begin(), node);
}

NodeList Bucket::replacementsCopy() const {
  utils::MutexLock lock(replacementsMutex);
  return replacements;
}

}  // namespace p2p
}  // namespace dev
