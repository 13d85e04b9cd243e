#include "core/RefusedBlocks.h"

#include <cstring>

namespace dev {
namespace core {

RefusedBlocks::RefusedBlocks(std::size_t capacity) : blocks(capacity) {}

RefusedBlocks::Entry RefusedBlocks::entryOf(const Block& block) {
  Entry entry;
  std::memcpy(entry.data(), block.getHeader()->getHash().data(), 32);
  std::memcpy(entry.data() + 32, block.getSignature().data(), 64);
  return entry;
}

bool RefusedBlocks::holds(const Block& block) const {
  return blocks.contains(entryOf(block));
}

void RefusedBlocks::add(const Block& block) {
  blocks.insert(entryOf(block));
}

}  // namespace core
}  // namespace dev
