// RoundRecord: what the round of the heights after a block needs, kept per
// stored block by the round store (core/RoundStore.h). A block's record
// follows from its parent's record and the block alone, so each new block
// costs constant work, and the record of any block is the same on every
// node that holds its branch.
//
// Its stored form (encodeRecord) carries a format version and a checksum;
// decodeRecord refuses a record that is damaged, of another version or
// inconsistent in itself, and the store then rebuilds it from the blocks.
//
// A plain value: copyable, not thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/Round.h"
#include "utils/bytes.h"

namespace dev {
namespace core {

struct RoundRecord {
  uint64_t height = 0;      // the block's height
  uint64_t round = 0;       // the number of its round (0: the genesis block)
  uint64_t lower = 0;       // that round's lower bound
  uint64_t priorRound = 0;  // the round of the last block before that round on the branch
  Ballots votes;            // that round's ballots on the branch, up to this block
  // The block that ends the latest earlier round with ballots on the branch
  // (none for the genesis block): the chain of earlier rounds' votes.
  std::optional<utils::h256> lastVoted;
};

std::string encodeRecord(const RoundRecord& record);
// None when the text is no whole, intact record of this format.
std::optional<RoundRecord> decodeRecord(const std::string& text);

}  // namespace core
}  // namespace dev
