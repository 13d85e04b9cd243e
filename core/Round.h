// The values the rounds are made of.
//
// A ballot is one vote's say in the choice of proposers: its key and its
// number. A ballot box keeps, of the votes recorded in one round, one ballot
// per key (the lowest number wins) and only the kMaxProposers best, in
// proposing order: ascending number (compared as text byte by byte, a
// proper prefix first), equal numbers by key bytes. Keeping only the best
// loses nothing: a key cut off had kMaxProposers keys below it, and their
// numbers only fall as more votes come.
//
// A round is a run of heights with one proposer each: the proposer at
// position k of a round whose lower bound is B proposes at height B + k + 1.
//
// Plain values: copyable, not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/Vote.h"
#include "utils/bytes.h"

namespace dev {
namespace core {

// At most this many proposers in a round (round 1 excepted).
constexpr std::size_t kMaxProposers = 32;

struct Ballot {
  utils::bytes<64> key;
  std::string number;
};

using Ballots = std::vector<Ballot>;

// The proposing order of two ballots of different keys.
bool ballotBefore(const Ballot& a, const Ballot& b);

class BallotBox {
 public:
  BallotBox() = default;
  explicit BallotBox(Ballots sorted) : best(std::move(sorted)) {}
  // Counts one vote.
  void add(const utils::bytes<64>& key, const std::string& number);
  void add(const Vote& vote) { add(vote.getPublicKey(), vote.getNumber()); }
  const Ballots& ballots() const { return best; }
  bool empty() const { return best.empty(); }

 private:
  Ballots best;  // sorted by ballotBefore, one per key, at most kMaxProposers
};

struct Round {
  uint64_t number = 0;  // 0 for the genesis block's "round" (height 1)
  uint64_t lower = 0;   // its heights are lower + 1 ... lower + size
  Ballots proposers;

  uint64_t size() const { return number == 0 ? 1 : proposers.size(); }
  bool holds(uint64_t height) const { return height > lower && height - lower <= size(); }
  // The proposer of a height the round holds; null otherwise.
  const utils::bytes<64>* proposerOf(uint64_t height) const;
  // The position of `key` among the proposers; -1 when it is none.
  long positionOf(const utils::bytes<64>& key) const;
};

}  // namespace core
}  // namespace dev
