// punishCheck: two blocks of one proposer stored at one height are evidence
// against that proposer; the block thread turns them into a punishment.
#include <map>
#include <optional>
#include <utility>

#include <glog/logging.h>

#include "node/Client.h"
#include "p2p/Host.h"

namespace dev {
namespace node {

using core::Blockheader;
using core::evidenceKey;
using core::Ledger;
using core::Pool;
using core::Punish;

namespace {

// Records of punishments made are pruned of those no longer pooled when
// there are this many: far more heights than ever hold rival blocks at once.
constexpr std::size_t kMadePunishLimit = 1024;

// The positions of the first two headers, in list order, that name one
// proposer; none when every proposer signed one. One pass: a height may
// hold many variants of one proposer.
std::optional<std::pair<std::size_t, std::size_t>> firstPairOfOneProposer(
    const Ledger::Headers& headers) {
  std::map<utils::bytes<64>, std::size_t> firstOf;
  for (std::size_t later = 0; later < headers.size(); ++later) {
    const auto [seen, isNew] = firstOf.emplace(headers[later]->getProposerPubKey(), later);
    if (!isNew) return std::make_pair(seen->second, later);
  }
  return std::nullopt;
}

}  // namespace

void Client::punishCheck(uint64_t height) const {
  const Ledger& ledger = blockchain->ledger();
  // Most heights hold one block: the short list by height says so without
  // reading any record. The evidence needs the headers alone (hash,
  // signature, proposer), never the blocks' items; a listed block the
  // ledger cannot read is no evidence.
  if (ledger.getHashes(height).size() < 2) return;
  const Ledger::Headers stored = ledger.getHeaders(height);
  // Blocks of two proposers at one height lie on branches whose rounds
  // differ: no fault of either. The evidence is the first two blocks, in
  // storage order, that one proposer signed.
  const auto pair = firstPairOfOneProposer(stored);
  if (!pair) return;
  const Blockheader& first = *stored[pair->first];
  const Blockheader& second = *stored[pair->second];
  Pool<Punish>& pool = blockchain->punishPool();

  // The same evidence is not punished and broadcast again while the
  // punishment made for it waits in the pool.
  const std::string evidence =
      std::to_string(height) + first.getHash().toString() + second.getHash().toString();
  utils::h256 previous;
  bool made = false;
  {
    utils::MutexLock lock(madePunishesMutex);
    const auto found = madePunishes.find(evidence);
    if (found != madePunishes.end()) {
      made = true;
      previous = found->second;
    }
  }
  if (made && pool.contains(previous)) return;

  auto punish = std::make_shared<Punish>(first.getHash(), first.getSignature(), second.getHash(),
                                         second.getSignature());
  // Once the followed branch carries a punishment with this evidence, it is
  // not made again: one per branch.
  if (blockchain->punished(evidenceKey(*punish))) return;
  punish->setHeight(first.getHeight());
  punish->setSuspectPublicKey(first.getProposerPubKey());
  punish->seal(key);
  pool.add(punish);
  {
    utils::MutexLock lock(madePunishesMutex);
    if (madePunishes.size() >= kMadePunishLimit) {
      for (auto it = madePunishes.begin(); it != madePunishes.end();)
        it = pool.contains(it->second) ? std::next(it) : madePunishes.erase(it);
      if (madePunishes.size() >= kMadePunishLimit) madePunishes.clear();
    }
    madePunishes[evidence] = punish->getHash();
  }
  messages.broadcastPunishes.push(punish);
  LOG(INFO) << "generateNewPunish, now punishPool size: " << pool.size();
}

}  // namespace node
}  // namespace dev
