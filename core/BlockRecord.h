// BlockRecord: a bounded record of peers' blocks by their hash and header
// signature, so that a block seen again is answered without its checks.
// Blockchain keeps two: the blocks refused lately for a reason no later
// event can change (dropped without any check when they come again), and
// the orphans whose header seal held while their parent was missing
// (refused again without a second seal check while it still is).
//
// Acceptance enters a block only after it has recomputed the block's hash
// from its content: every block that names the same hash and signature is
// then the same block, or one whose content does not match its hash. What
// may turn out otherwise later (a block ahead of the clock, a round not yet
// known, a hash that does not match the content) is never entered. The
// oldest entry goes first; a forgotten block is checked again in full.
//
// Threads: any thread may call both operations at once (the entries' mutex
// is held alone, for one lookup or insertion). Neither copyable nor movable.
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
// 1,024 orphans (about 100 KB): honest peers send an orphan a few times, as
// announcements and fetches cross; a peer replaying one is answered from
// here, and one that cycles through more orphans than this pays a seal
// check per copy, as for any new block.
constexpr std::size_t kOrphanBlockLimit = 1024;

class BlockRecord {
 public:
  explicit BlockRecord(std::size_t capacity);
  BlockRecord(const BlockRecord&) = delete;
  BlockRecord& operator=(const BlockRecord&) = delete;

  // Whether a block with this header hash and signature was entered.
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
