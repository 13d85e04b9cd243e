/*
 * Builds one 96-byte key from each block, its hash in the first 32 bytes and its signature in the
 * other 64, so a lookup matches only when both are equal.
 */
#include "core/OrphanBlocks.h"

#include <cstring>

namespace dev {
namespace core {

namespace {

using Entry = utils::RecentSet<32 + 64>::Key;

Entry entryOf(const Block& block) {
  Entry entry;
  std::memcpy(entry.data(), block.getHeader()->getHash().data(), 32);
  std::memcpy(entry.data() + 32, block.getSignature().data(), 64);
  return entry;
}

}  // namespace

OrphanBlocks::OrphanBlocks(std::size_t capacity) : blocks(capacity) {}

bool OrphanBlocks::holds(const Block& block) const {
  return blocks.contains(entryOf(block));
}

void OrphanBlocks::add(const Block& block) {
  blocks.insert(entryOf(block));
}

}  // namespace core
}  // namespace dev
