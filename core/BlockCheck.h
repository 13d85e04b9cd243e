// The result of the block acceptance checks: the facade's parent check and
// the consensus engine's proposer check. The numbers are those the node's
// earlier log readers know (3 parent missing, 4 not in this round, ...).
#pragma once

namespace dev {
namespace core {

enum class BlockCheck : int {
  Passed = 0,
  ParentMissing = 3,   // the parent is not stored
  NoRound = 4,         // the round of the block's height cannot be told
  WrongProposer = 5,   // not a proposer of that round, or not the one of that height
  WrongIndex = 6,      // the index is not the parent's plus one
  HeightNotAbove = 7,  // the height is not above the parent's
};

}  // namespace core
}  // namespace dev
