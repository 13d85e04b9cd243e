// RefusedBlocks: the blocks refused lately for a reason that no later event
// can change, so that a block seen again is dropped without any check.
//
// An entry is a block's hash and header signature, and blockchain
// acceptance adds one only after it has recomputed that hash from the
// block's content: every block that names the same hash and signature is
// then the same block (or one whose content does not match its hash), and
// refused again. A refusal that may turn out otherwise later (a parent not
// yet stored, a block ahead of the clock, a round not yet known, a hash
// that does not match the content) is never added. Bounded: the oldest
// entry goes first, and a forgotten block is checked again in full.
//
// Threads: any thread may call both operations at once (the entries'
// mutex is held alone, for one lookup or insertion). Neither copyable nor
// movable.
#pragma once

#include <cstddef>

#include "core/Block.h"
#include "utils/RecentSet.h"

namespace dev {
namespace core {

// 1,024 blocks (about 250 KB): honest peers send a refused block at most a
// few times; a peer replaying one is answered from here, and one that cycles
// through more blocks than this pays the cheap checks per block, never the
// item seals of a block that lists an item twice.
constexpr std::size_t kRefusedBlockLimit = 1024;

class RefusedBlocks {
 public:
  explicit RefusedBlocks(std::size_t capacity = kRefusedBlockLimit);
  RefusedBlocks(const RefusedBlocks&) = delete;
  RefusedBlocks& operator=(const RefusedBlocks&) = delete;

  // Whether a block with this header hash and signature was refused.
  bool holds(const Block& block) const;
  // Enters the block; the caller has matched its hash to its content.
  void add(const Block& block);

 private:
  using Entry = utils::RecentSet<32 + 64>::Key;
  static Entry entryOf(const Block& block);

  utils::RecentSet<32 + 64> blocks;
};

}  // namespace core
}  // namespace dev
