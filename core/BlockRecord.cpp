/*
 * Turns a block into one 96-byte key, the 32 hash bytes followed by the 64 signature bytes, and
 * looks up or enters that key in a bounded set.
 */
#include "core/BlockRecord.h"

#include <cstring>

namespace dev {
namespace core {

BlockRecord::BlockRecord(std::size_t capacity) : blocks(capacity) {}

BlockRecord::Entry BlockRecord::entryOf(const Block& block) {
  Entry entry;
  std::memcpy(entry.data(), block.getHeader()->getHash().data(), 32);
  std::memcpy(entry.data() + 32, block.getSignature().data(), 64);
  return entry;
}

bool BlockRecord::holds(const Block& block) const {
  return blocks.contains(entryOf(block));
}

void BlockRecord::add(const Block& block) {
  blocks.insert(entryOf(block));
}

}  // namespace core
}  // namespace dev
