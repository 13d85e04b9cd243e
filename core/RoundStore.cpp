#include "core/RoundStore.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <glog/logging.h>

#include "core/Blockheader.h"
#include "core/saturating.h"

namespace dev {
namespace core {

namespace {

// A rebuild longer than this many blocks is logged: it reads each of them.
constexpr std::size_t kLoggedRebuild = 1000;

std::string recordKey(const utils::h256& block) {
  return block.toString(false);
}

}  // namespace

RoundStore::RoundStore(const Ledger* ledger, db::DatabaseFace* records, const Block& genesis)
    : ledger(ledger), records(records), genesisHash(genesis.getHeader()->getHash()) {
  CHECK(!genesis.getVotes().empty())
      << "The genesis block holds no votes: the chain has no proposers";
  BallotBox box;
  for (const auto& vote : genesis.getVotes()) {
    box.add(*vote);
    const auto same = std::find_if(firstRound.begin(), firstRound.end(),
                                   [&](const Ballot& b) { return b.key == vote->getPublicKey(); });
    if (same == firstRound.end())
      firstRound.push_back({vote->getPublicKey(), vote->getNumber()});
    else if (vote->getNumber() < same->number)
      same->number = vote->getNumber();
  }
  genesisBallots = box.ballots();
  genesisRecord.height = 1;
  genesisRecord.votes = genesisBallots;
}

std::optional<RoundRecord> RoundStore::cached(const utils::h256& block) {
  utils::MutexLock lock(cacheMutex);
  const auto found = byHash.find(block);
  if (found == byHash.end()) return std::nullopt;
  recent.splice(recent.begin(), recent, found->second);
  return found->second->second;
}

void RoundStore::keep(const utils::h256& block, const RoundRecord& record, bool write) {
  if (write) records->insert(recordKey(block), encodeRecord(record));
  utils::MutexLock lock(cacheMutex);
  if (byHash.count(block)) return;
  recent.emplace_front(block, record);
  byHash[block] = recent.begin();
  if (recent.size() > kCachedRecords) {
    byHash.erase(recent.back().first);
    recent.pop_back();
  }
}

std::optional<RoundRecord> RoundStore::stored(const utils::h256& block) {
  if (auto hit = cached(block)) return hit;
  if (block == genesisHash) return genesisRecord;
  auto record = decodeRecord(records->lookup(recordKey(block)));
  if (record) keep(block, *record, false);
  return record;
}

std::optional<RoundRecord> RoundStore::recordOf(const utils::h256& block) {
  if (auto record = stored(block)) return record;
  return rebuild(block);
}

std::optional<RoundRecord> RoundStore::rebuild(const utils::h256& block) {
  // Back to the nearest ancestor with a good record, holding one header.
  const auto target = ledger->getHeader(block);
  if (!target) return std::nullopt;
  std::shared_ptr<Blockheader> above = target;  // the lowest block without a record
  std::optional<RoundRecord> base;
  while (!(base = stored(above->getParentHash()))) {
    if (above->getHeight() <= 1) return std::nullopt;  // a stray root
    above = ledger->getHeader(above->getParentHash());
    if (!above) return std::nullopt;  // an ancestor is not stored
  }
  if (above->getHeight() <= 1) return std::nullopt;
  const uint64_t blocks = target->getIndex() - above->getIndex() + 1;
  if (blocks > kLoggedRebuild) LOG(INFO) << "Rebuilding the round records of " << blocks << " blocks";
  // Then up, index by index (a block's is its parent's plus one): every
  // block at an index whose parent has a record gets its own, so the
  // target's branch is rebuilt with whatever rivals share it, and no more
  // than one index's records and one batch are held.
  Level below;
  for (uint64_t index = above->getIndex(); index <= target->getIndex();) {
    const uint64_t end = std::min(target->getIndex(), index + kRebuildBatch - 1);
    auto batch = records->createWriteBatch();
    for (; index <= end; ++index) below = rebuildIndex(index, below, batch.get());
    records->commit(std::move(batch));
  }
  for (const auto& [hash, record] : below)
    if (hash == block) return record;
  return std::nullopt;  // the target was not listed at its index
}

RoundStore::Level RoundStore::rebuildIndex(uint64_t index, const Level& below,
                                           db::WriteBatchFace* batch) {
  Level made;
  for (const auto& read : ledger->getBlockByIndex(index)) {
    if (!read) continue;
    const utils::h256& parentHash = read->getHeader()->getParentHash();
    const auto listed = std::find_if(below.begin(), below.end(),
                                     [&](const auto& entry) { return entry.first == parentHash; });
    const auto parent = listed != below.end() ? std::optional<RoundRecord>(listed->second)
                                              : stored(parentHash);
    if (!parent) continue;  // another branch without records: rebuilt when asked for
    auto record = childRecord(parentHash, *parent, *read);
    if (!record) continue;
    const utils::h256& hash = read->getHeader()->getHash();
    batch->insert(recordKey(hash), encodeRecord(*record));
    keep(hash, *record, false);
    made.emplace_back(hash, std::move(*record));
  }
  return made;
}

void RoundStore::record(const Block& block) {
  const utils::h256& hash = block.getHeader()->getHash();
  const utils::h256& parentHash = block.getHeader()->getParentHash();
  const auto parent = recordOf(parentHash);
  if (!parent) return;  // rebuilt when first asked for
  if (const auto made = childRecord(parentHash, *parent, block)) keep(hash, *made, true);
}

std::optional<RoundRecord> RoundStore::childRecord(const utils::h256& parentHash,
                                                   const RoundRecord& parent, const Block& block) {
  const auto round = roundAbove(parent, block.getHeight());
  if (!round) return std::nullopt;
  RoundRecord made;
  made.height = block.getHeight();
  made.round = round->number;
  made.lower = round->lower;
  BallotBox box;
  if (round->number == parent.round) {
    made.priorRound = parent.priorRound;
    made.lastVoted = parent.lastVoted;
    box = BallotBox(parent.votes);
  } else {
    made.priorRound = parent.round;
    made.lastVoted =
        parent.votes.empty() ? parent.lastVoted : std::optional<utils::h256>(parentHash);
  }
  for (const auto& vote : block.getVotes())
    if (vote) box.add(*vote);
  made.votes = box.ballots();
  return made;
}

std::optional<RoundStore::Sources> RoundStore::sourcesOf(const RoundRecord& from) {
  // Every round from from.round on takes the votes of a round at or below
  // from.round - 5, or of a later one up to from.round.
  const uint64_t floor = saturatingSub(from.round, 5);
  Sources sources;
  if (!from.votes.empty()) sources.push_back({from.round, from.votes});
  RoundRecord at = from;
  while ((sources.empty() || sources.back().round > floor) && at.lastVoted) {
    auto earlier = recordOf(*at.lastVoted);
    if (!earlier) return std::nullopt;
    at = std::move(*earlier);
    sources.push_back({at.round, at.votes});
  }
  if (sources.empty()) return std::nullopt;
  return sources;
}

const Ballots& RoundStore::proposersOf(uint64_t r, uint64_t prior, const Sources& sources) const {
  if (r == 1) return firstRound;
  const uint64_t empty = r - prior - 1;
  if (empty >= kEmptyRounds && (empty - kEmptyRounds) % 2 == 0) return genesisBallots;
  const uint64_t wanted = saturatingSub(r, 5);
  for (const Source& source : sources)
    if (source.round <= wanted) return source.ballots;
  return sources.back().ballots;
}

std::optional<Round> RoundStore::roundAbove(const RoundRecord& parent, uint64_t height) {
  if (height < parent.height) return std::nullopt;
  const auto sources = sourcesOf(parent);
  if (!sources) return std::nullopt;
  Round round{parent.round, parent.lower, {}};
  if (parent.round > 0) round.proposers = proposersOf(parent.round, parent.priorRound, *sources);
  while (!round.holds(height)) {
    uint64_t next = round.number + 1;
    uint64_t lower = saturatingAdd(round.lower, round.size());
    // From the first genesis round on, the rounds repeat in pairs (the
    // genesis round, then the newest votes' round): skip whole pairs.
    if (next - parent.round - 1 == kEmptyRounds) {
      const uint64_t pair = genesisBallots.size() + sources->front().ballots.size();
      if (height > lower) {
        const uint64_t pairs = (height - lower - 1) / pair;
        lower = saturatingAdd(lower, pairs * pair);
        next = saturatingAdd(next, 2 * pairs);
      }
    }
    round = Round{next, lower, proposersOf(next, parent.round, *sources)};
  }
  return round;
}

std::optional<Round> RoundStore::roundAfter(const utils::h256& parent, uint64_t height) {
  const auto record = recordOf(parent);
  if (!record || height <= record->height) return std::nullopt;
  return roundAbove(*record, height);
}

std::optional<Round> RoundStore::roundOf(const utils::h256& block) {
  const auto record = recordOf(block);
  if (!record) return std::nullopt;
  return roundAbove(*record, record->height);
}

}  // namespace core
}  // namespace dev
