// OrphanBlocks: the peers' blocks lately refused for a missing parent
// whose header seal held, so that a block seen again while its parent is
// still missing is refused without its seal checked again.
//
// An entry is a block's hash and header signature, and blockchain
// acceptance adds one only after it has recomputed that hash from the
// block's content and verified the signature: every block that names the
// same hash and signature is then the same block (or one whose content does
// not match its hash). Holding an entry says nothing about the block once
// its parent is stored: it is then checked in full, so a forged copy is
// still refused and the honest block still taken. Bounded: the oldest entry
// goes first, and a forgotten orphan has its seal checked again.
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

// 1,024 blocks (about 100 KB): honest peers send an orphan a few times, as
// announcements and fetches cross; a peer replaying one is answered from
// here, and one that cycles through more orphans than this pays a seal
// check per copy, as for any new block.
constexpr std::size_t kOrphanBlockLimit = 1024;

class OrphanBlocks {
 public:
  explicit OrphanBlocks(std::size_t capacity = kOrphanBlockLimit);
  OrphanBlocks(const OrphanBlocks&) = delete;
  OrphanBlocks& operator=(const OrphanBlocks&) = delete;

  // Whether a block with this header hash and signature was entered.
  bool holds(const Block& block) const;
  // Enters the block; the caller has matched its hash to its content and
  // verified its header signature.
  void add(const Block& block);

 private:
  utils::RecentSet<32 + 64> blocks;
};

}  // namespace core
}  // namespace dev
