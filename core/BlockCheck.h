// The result codes of the block acceptance checks: the facade's parent
// check (3, 6, 7) and the consensus engine's proposer check (4, 5). 0 means
// the check passed.
#pragma once

namespace dev {
namespace core {

enum BlockCheck : int {
  kBlockCheckPassed = 0,
  kParentMissing = 3,      // the parent is not stored
  kNotInThisRound = 4,     // the height is not above the round's lower bound
  kWrongProposer = 5,      // not a proposer, or not the one of that height
  kWrongIndex = 6,         // the index is not the parent's plus one
  kHeightNotAbove = 7,     // the height is not above the parent's
};

}  // namespace core
}  // namespace dev
