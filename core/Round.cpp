#include "core/Round.h"

#include <algorithm>

namespace dev {
namespace core {

bool ballotBefore(const Ballot& a, const Ballot& b) {
  // std::string compares its chars as unsigned char, a proper prefix first.
  if (a.number != b.number) return a.number < b.number;
  return a.key < b.key;
}

void BallotBox::add(const utils::bytes<64>& key, const std::string& number) {
  const auto same =
      std::find_if(best.begin(), best.end(), [&](const Ballot& b) { return b.key == key; });
  if (same != best.end()) {
    if (number >= same->number) return;
    best.erase(same);
  } else if (best.size() >= kMaxProposers && !ballotBefore(Ballot{key, number}, best.back())) {
    return;
  }
  Ballot ballot{key, number};
  best.insert(std::upper_bound(best.begin(), best.end(), ballot, ballotBefore), std::move(ballot));
  if (best.size() > kMaxProposers) best.pop_back();
}

const utils::bytes<64>* Round::proposerOf(uint64_t height) const {
  if (number == 0 || !holds(height)) return nullptr;
  return &proposers[height - lower - 1].key;
}

long Round::positionOf(const utils::bytes<64>& key) const {
  for (std::size_t k = 0; k < proposers.size(); ++k)
    if (proposers[k].key == key) return static_cast<long>(k);
  return -1;
}

}  // namespace core
}  // namespace dev
