// The result of the block acceptance checks: the facade's parent check and
// the consensus engine's proposer check. Each value keeps a fixed number,
// the check's code (3 parent missing, 4 no round, ...); the code names the
// values, never the numbers.
#pragma once

namespace dev {
namespace core {

enum class BlockCheck : int {
  Passed = 0,
  ParentMissing = 3,       // the parent is not stored
  NoRound = 4,             // the round of the block's height cannot be told
  WrongProposer = 5,       // not a proposer of that round, or not the one of that height
  WrongIndex = 6,          // the index is not the parent's plus one
  HeightNotAbove = 7,      // the height is not above the parent's
  VariantBeyondBound = 8,  // its proposer has as many blocks at its height as a node stores
};

}  // namespace core
}  // namespace dev
