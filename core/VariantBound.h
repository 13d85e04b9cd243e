// VariantBound: what one proposer's many blocks at one height may cost a
// node. The ledger keeps at most kStoredVariants blocks of one proposer at
// one height: the evidence of its equivocation. A further variant whose
// every other check held is refused and remembered here by its hash, with
// what a check of its children needs; it comes again at no cost.
//
// A remembered variant becomes wanted when a block arrives whose parent it
// is, at or above kPullWindow indices below the ledger index, whose height,
// index and stamp follow from it and whose key is the proposer of its
// height on the variant's branch (a child), unless the child's own
// proposer has as many blocks at the child's height already (then the
// child is remembered as one more variant, with a record made over its
// parent's). Each key and height of a child make at most kPullsPerChild
// variants wanted. A wanted block whose parent is missing makes that
// parent wanted in turn. A wanted block is stored when it comes again with
// its parent stored, past the bound (the synchronisation that its child
// began brings it): so a node follows any branch that honest nodes build
// on, whichever variants it kept, while an equivocator's own children pull
// in a bounded number of variants at each height.
//
// Bounded: the kRemembered most recent variants, wanted blocks and child
// charges; the oldest are forgotten first (a forgotten variant is checked
// in full again, a forgotten charge may be taken again).
//
// Threads: used under the blockchain facade's acceptance mutex; not
// thread-safe itself. Neither copyable nor movable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>

#include "core/RoundRecord.h"
#include "utils/RecentSet.h"
#include "utils/bytes.h"

namespace dev {
namespace core {

class VariantBound {
 public:
  // Blocks of one proposer stored at one height: two are the evidence.
  static constexpr std::size_t kStoredVariants = 2;
  // Variants the children of one key at one height may pull in: as many as
  // a node stores of that key there, each of which may be another's parent.
  static constexpr std::size_t kPullsPerChild = kStoredVariants;
  // A child this many indices below the ledger index pulls in nothing:
  // branches that honest nodes build part within a few slots.
  static constexpr uint64_t kPullWindow = 64;
  // Variants, wanted blocks and charges remembered (about 1 MB in all).
  static constexpr std::size_t kRemembered = 4096;

  // What the check of a variant's child needs.
  struct Variant {
    utils::h256 parent;
    uint64_t height = 0;
    uint64_t index = 0;
    uint64_t timestamp = 0;
    RoundRecord record;  // the variant's, over its parent's branch
  };

  VariantBound() = default;
  VariantBound(const VariantBound&) = delete;
  VariantBound& operator=(const VariantBound&) = delete;

  // The remembered variant of that hash; null when none.
  const Variant* variant(const utils::h256& hash) const;
  // Remembers a refused variant (or child of one).
  void remember(const utils::h256& hash, Variant variant);
  bool wanted(const utils::h256& hash) const { return wantedBlocks.contains(hash); }
  void want(const utils::h256& hash) { wantedBlocks.insert(hash); }
  // Takes one of the pulls of a child of `key` at `height`; false when
  // none is left.
  bool charge(const utils::bytes<64>& key, uint64_t height);
  // A wanted block was stored: it is forgotten as a variant; its hash ages
  // out of the wanted set (a stored block is answered as stored first).
  void stored(const utils::h256& hash);

 private:
  std::unordered_map<utils::h256, Variant, utils::h256_hash> variants;
  std::deque<utils::h256> variantOrder;  // oldest first, each once
  utils::RecentSet<32> wantedBlocks{kRemembered};
  // Pulls taken, by the hash of the child's key and height.
  std::unordered_map<utils::h256, std::size_t, utils::h256_hash> charges;
  std::deque<utils::h256> chargeOrder;  // oldest first, each once
};

}  // namespace core
}  // namespace dev
