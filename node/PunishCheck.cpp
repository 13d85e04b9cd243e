// punishCheck: two blocks stored at one height are evidence against the
// proposer of the first; the block thread turns them into a punishment.
#include <algorithm>

#include <glog/logging.h>

#include "node/Client.h"
#include "p2p/Host.h"

namespace dev {
namespace node {

using core::evidenceKey;
using core::Ledger;
using core::Pool;
using core::Punish;

namespace {

// Records of punishments made are pruned of those no longer pooled when
// there are this many: far more heights than ever hold rival blocks at once.
constexpr std::size_t kMadePunishLimit = 1024;

}  // namespace

void Client::punishCheck(uint64_t height) const {
  Ledger::Blocks stored = blockchain->ledger().getBlock(height);
  // A listed block the ledger cannot read is no evidence.
  stored.erase(std::remove(stored.begin(), stored.end(), nullptr), stored.end());
  if (stored.size() < 2) return;
  const Block& first = *stored[0];
  const Block& second = *stored[1];
  Pool<Punish>& pool = blockchain->punishPool();

  // The same evidence is not punished and broadcast again while the
  // punishment made for it waits in the pool.
  const std::string evidence = std::to_string(height) + first.getHeader()->getHash().toString() +
                               second.getHeader()->getHash().toString();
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

  auto punish = std::make_shared<Punish>(first.getHeader()->getHash(), first.getSignature(),
                                         second.getHeader()->getHash(), second.getSignature());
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
  messages.broadcastPunishChannel.push(punish);
  LOG(INFO) << "generateNewPunish, now punishPool size: " << pool.size();
}

}  // namespace node
}  // namespace dev
