#include "core/Blockchain.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include <glog/logging.h>

#include "core/BlockCheck.h"
#include "core/saturating.h"
#include "db/DBFactory.h"
#include "db/DatabasePaths.h"

namespace dev {
namespace core {

namespace {

// Parent hashes and keys appear in log lines by their first hex digits.
constexpr std::size_t kLoggedHashDigits = 5;

// An orphan that comes again tells the block fetcher of its missing parent
// at most once a second (counted from the last signal of any orphan): the
// fetcher runs one synchronisation at a time and pauses seconds between
// them, dropping the signals meanwhile, so more would only cost a thread
// hand-over each; with fewer, a fetcher that ended without the parent would
// wait longer to hear of it again.
constexpr int64_t kOrphanAgainSignalGap = std::chrono::nanoseconds(std::chrono::seconds(1)).count();

std::unique_ptr<db::DBFactory> openDatabases(const boost::filesystem::path& dataDir,
                                             db::DatabaseKind kind, const Block& genesis) {
  auto factory = std::make_unique<db::DBFactory>(
      kind, db::DatabasePaths(dataDir, genesis.getHeader()->getHash()));
  factory->create();
  return factory;
}

// The first hex digits of a hash or key, as log lines show them.
template <std::size_t N>
std::string hashPrefix(const utils::bytes<N>& value) {
  return value.toString(false).substr(0, kLoggedHashDigits);
}

// Whether two items of the list name one hash. Sorted, not hashed: the
// hashes are the sender's until the seals are checked.
template <class List>
bool listsTwice(const List& items) {
  std::vector<utils::h256> hashes;
  hashes.reserve(items.size());
  for (const auto& item : items) hashes.push_back(item->getHash());
  std::sort(hashes.begin(), hashes.end());
  return std::adjacent_find(hashes.begin(), hashes.end()) != hashes.end();
}

}  // namespace

Blockchain::Blockchain(const std::shared_ptr<Block>& genesis, crypto::KeyFace* signingKey,
                       uint32_t transactionLimit, const boost::filesystem::path& dataDir,
                       db::DatabaseKind kind, HeightChannel* proposeChannel,
                       RoundChannel* roundChannel, int32_t slotLength, SyncStatus* status,
                       crypto::KeyFace* verifyKey, std::atomic<bool>* stopFlag, EngineTiming timing)
    : verifyKey(verifyKey),
      clock(timing.clock),
      votes(verifyKey, kPoolByteLimit, &sealRecord),
      transactions(verifyKey, kPoolByteLimit, &sealRecord),
      punishes(verifyKey, kPoolByteLimit, &sealRecord) {
  auto factory = openDatabases(dataDir, kind, *genesis);
  db::DatabaseFace* const roundsDB = factory->roundsDB();
  ledgerPtr = std::make_unique<Ledger>(genesis, std::move(factory));
  ledgerPtr->setLabel(label.load());
  roundsPtr = std::make_unique<RoundStore>(ledgerPtr.get(), roundsDB, *genesis);
  itemsPtr = std::make_unique<ItemIndex>(
      ledgerPtr.get(), static_cast<uint64_t>(std::max(slotLength, 1)), timing.clock);
  itemsPtr->add(*genesis);  // its votes are carried by every branch
  head = readHead();
  indexBranch(head);
  enginePtr = std::make_unique<SealEngine>(ledgerPtr.get(), roundsPtr.get(), itemsPtr.get(),
                                           signingKey, transactionLimit, proposeChannel,
                                           roundChannel, &transactions, &votes, &punishes,
                                           slotLength, status, stopFlag, std::move(timing));
}

void Blockchain::start() const {
  enginePtr->startConsensus();
}

void Blockchain::setLabel(uint16_t value) {
  label.store(value);
  ledgerPtr->setLabel(value);
  enginePtr->setLabel(value);
}

bool Blockchain::storageNewBlock(const std::shared_ptr<Block>& block, bool verify) {
  return acceptNewBlock(block, verify) == Acceptance::Stored;
}

Acceptance Blockchain::acceptNewBlock(const std::shared_ptr<Block>& block, bool verify) {
  return acceptNewBlock(block, verify, verify ? db::Durability::Buffered : db::Durability::Synced);
}

Acceptance Blockchain::acceptNewBlock(const std::shared_ptr<Block>& block, bool verify,
                                      db::Durability durability) {
  if (!block || !block->getHeader()) return Acceptance::Unverified;
  bool parentMissing = false;
  Acceptance outcome;
  {
    utils::MutexLock lock(acceptanceMutex);
    outcome = acceptLocked(block, verify, durability, &parentMissing);
  }
  // The consensus loop looks at the new heads (a new round, a branch it
  // proposes on) at once, not at the next slot.
  if (outcome == Acceptance::Stored) enginePtr->wake().signal();
  // The push waits for the block fetcher, so it comes after the lock.
  if (parentMissing)
    missingParents.push(MissingParent{saturatingSub(block->getIndex(), 1),
                                      enginePtr->signedByKnownProposer(*block)});
  return outcome;
}

Acceptance Blockchain::acceptLocked(const std::shared_ptr<Block>& block, bool verify,
                                    db::Durability durability, bool* parentMissing) {
  // A peer's block refused before for good is dropped without a check.
  if (verify && refusedBlocks.holds(*block)) return Acceptance::Unverified;
  const utils::h256& hash = block->getHeader()->getHash();
  if (ledgerPtr->blockExist(hash))
    return storedWhereItSays(*block) ? Acceptance::StoredBefore : Acceptance::Unverified;
  // A variant beyond the bound comes again at no cost until a child wants
  // it (a copy under its hash with other content is dropped all the same).
  const bool wanted = verify && variants.wanted(hash);
  if (verify && !wanted && variants.variant(hash)) return Acceptance::Unverified;
  // An orphan whose seal held comes again while its parent is still
  // missing (blocks are stored only under this mutex, so it stays missing
  // through the parent check): its seal is not checked again.
  const bool orphanAgain = verify && orphanBlocks.holds(*block) &&
                           !ledgerPtr->blockExist(block->getHeader()->getParentHash());
  if (!orphanAgain && !headerSealHolds(*block, verify)) return Acceptance::Unverified;
  // A refusal from here on is of a block whose seal held now, unless it is
  // such an orphan: its hash and signature match one whose seal held, but
  // its other fields were not checked against them.
  const Acceptance refused = orphanAgain ? Acceptance::Unverified : Acceptance::Refused;
  if (verify && !enginePtr->validateNewBlockTime(*block)) return refused;
  BlockCheck check = validateNewBlockParent(block);
  if (check == BlockCheck::Passed) check = enginePtr->validateNewBlockProposer(*block);
  if (check == BlockCheck::Passed && verify && !wanted && boundReached(*block)) {
    check = BlockCheck::VariantBeyondBound;
    refuseVariant(*block);
  }
  if (check == BlockCheck::ParentMissing) {
    if (verify && !orphanAgain) orphanBlocks.add(*block);
    if (verify) pullParent(*block, wanted);
    *parentMissing = missingParentSignalDue(orphanAgain);
  }
  // These follow from the block and its stored parent's branch alone.
  const bool forGood = check == BlockCheck::HeightNotAbove || check == BlockCheck::WrongIndex ||
                       check == BlockCheck::WrongProposer;
  // The item checks, the costliest, come after every cheap one.
  const bool itemsRefused = check == BlockCheck::Passed && verify && !itemsPass(*block);
  if (verify && (forGood || itemsRefused)) refusedBlocks.add(*block);
  if (check != BlockCheck::Passed || itemsRefused ||
      !ledgerPtr->storageNewBlock(block, durability)) {
    // The node's own block took its items out of the pools; a refusal must
    // not lose them, nor return one that a block accepted since carries.
    if (!verify) restoreItems(*block);
    return refused;
  }
  roundsPtr->record(*block);
  itemsPtr->add(*block);
  if (wanted) variants.stored(hash);
  followLocked(block, !verify);
  return Acceptance::Stored;
}

bool Blockchain::boundReached(const Block& block) const {
  const std::vector<utils::h256> listed = ledgerPtr->getHashes(block.getHeight());
  if (listed.size() < VariantBound::kStoredVariants) return false;
  std::size_t own = 0;
  for (const auto& hash : listed) {
    const auto header = ledgerPtr->getHeader(hash);
    if (header && header->getProposerPubKey() == block.getProposerPubKey()) ++own;
  }
  return own >= VariantBound::kStoredVariants;
}

void Blockchain::refuseVariant(const Block& block) {
  const utils::h256& parent = block.getHeader()->getParentHash();
  const auto parentRecord = roundsPtr->recordOf(parent);
  const auto record =
      parentRecord ? roundsPtr->recordOver(parent, *parentRecord, block) : std::nullopt;
  if (record) rememberVariant(block, *record);
  if (refusedLines.allow(""))
    LOG(INFO) << label.load() << " Incoming block height " << block.getHeight()
              << " is one more of its proposer's blocks at that height, not stored:"
              << hashPrefix(block.getProposerPubKey());
}

void Blockchain::pullParent(const Block& child, bool wanted) {
  const utils::h256& parent = child.getHeader()->getParentHash();
  // A link of a chain that a block further up pulls in.
  if (wanted) {
    variants.want(parent);
    return;
  }
  const VariantBound::Variant* variant = variants.variant(parent);
  // A child that comes again (or a sibling) takes no second charge.
  if (!variant || variants.wanted(parent) ||
      saturatingAdd(child.getIndex(), VariantBound::kPullWindow) < ledgerPtr->ledgerIndex())
    return;
  const Blockheader& header = *child.getHeader();
  if (child.getHeight() <= variant->height || !isSuccessor(child.getIndex(), variant->index) ||
      header.getTimestamp() <= variant->timestamp)
    return;
  const auto round = roundsPtr->roundOver(variant->record, child.getHeight());
  const utils::bytes<64>* proposer = round ? round->proposerOf(child.getHeight()) : nullptr;
  if (!proposer || *proposer != child.getProposerPubKey()) return;
  if (boundReached(child)) {
    // One more variant itself: its own children may pull it in.
    if (const auto record = roundsPtr->recordOver(parent, variant->record, child))
      rememberVariant(child, *record);
    return;
  }
  if (variants.charge(child.getProposerPubKey(), child.getHeight())) variants.want(parent);
}

void Blockchain::rememberVariant(const Block& block, const RoundRecord& record) {
  const Blockheader& header = *block.getHeader();
  // A child's round may read this record (as the votes' source of a later
  // round) before the variant is stored.
  roundsPtr->keepUnstored(header.getHash(), record);
  variants.remember(header.getHash(),
                    VariantBound::Variant{header.getParentHash(), block.getHeight(),
                                          block.getIndex(), header.getTimestamp(), record});
}

bool Blockchain::storedWhereItSays(const Block& block) const {
  const std::vector<utils::h256> listed = ledgerPtr->getHashes(block.getHeight());
  return std::find(listed.begin(), listed.end(), block.getHeader()->getHash()) != listed.end();
}

bool Blockchain::missingParentSignalDue(bool orphanAgain) {
  const int64_t now = clock->nowNanoseconds();
  // A clock set back counts as the gap passed.
  const bool recent =
      now >= lastMissingParentSignal && now - lastMissingParentSignal < kOrphanAgainSignalGap;
  if (orphanAgain && recent) return false;
  lastMissingParentSignal = now;
  return true;
}

bool Blockchain::headerSealHolds(const Block& block, bool verify) {
  // A malformed block (a field of the wrong width) is never stored.
  bool holds = block.wellFormed();
  if (verify) {
    // The header seal goes before the parent and round checks: an unsigned
    // header never sets the block fetcher going, the proposer check means
    // something only for a block its proposer signed, and a refusal is
    // remembered only once the content is bound to the hash.
    const bool bound = block.hashMatches(verifyKey);
    holds = bound && block.headerSignatureHolds(verifyKey);
    if (bound && !holds) refusedBlocks.add(block);
  }
  if (!holds && refusedLines.allow(""))
    LOG(ERROR) << label.load() << " 区块Seal验证不通过," << block.info();
  return holds;
}

bool Blockchain::itemsPass(const Block& block) {
  if (listsTwice(block.getVotes()) || listsTwice(block.getTransactions()) ||
      listsTwice(block.getPunishes())) {
    if (refusedLines.allow(""))
      LOG(ERROR) << label.load() << " Incoming block lists an item twice," << block.info();
    return false;
  }
  if (carriesAgain(block)) {
    if (refusedLines.allow(""))
      LOG(ERROR) << label.load() << " Incoming block carries an item its branch carries,"
                 << block.info();
    return false;
  }
  if (!allSealsHold(block)) {
    if (refusedLines.allow(""))
      LOG(ERROR) << label.load() << " 区块Seal验证不通过," << block.info();
    return false;
  }
  return true;
}

bool Blockchain::carriesAgain(const Block& block) {
  return !itemsPtr
              ->carriedBelow(block.getHeader()->getParentHash(), block.getHeight(),
                             itemHashes(block))
              .empty();
}

bool Blockchain::allSealsHold(const Block& block) {
  std::vector<const BlockbodyMeta*> items;
  items.reserve(block.getVotes().size() + block.getPunishes().size() +
                block.getTransactions().size());
  for (const auto& item : block.getVotes()) items.push_back(item.get());
  for (const auto& item : block.getPunishes()) items.push_back(item.get());
  for (const auto& item : block.getTransactions()) items.push_back(item.get());
  return sealCheckers.allHold(items, sealRecord, verifyKey);
}

bool Blockchain::refusedBefore(const Block& block) const {
  return block.getHeader() && refusedBlocks.holds(block);
}

BlockCheck Blockchain::validateNewBlockParent(const std::shared_ptr<Block>& block) const {
  const auto parent = ledgerPtr->getHeader(block->getHeader()->getParentHash());
  if (!parent) {
    if (refusedLines.allow(""))
      LOG(ERROR) << label.load()
                 << " Incoimg block's parent is not exist, height: " << block->getHeight()
                 << ", parent hash: " << hashPrefix(block->getHeader()->getParentHash());
    return BlockCheck::ParentMissing;
  }
  if (block->getHeight() <= parent->getHeight()) {
    if (refusedLines.allow(""))
      LOG(ERROR) << "Incoimg block height " << block->getHeight() << " is less than parent height "
                 << parent->getHeight();
    return BlockCheck::HeightNotAbove;
  }
  if (!isSuccessor(block->getIndex(), parent->getIndex())) {
    if (refusedLines.allow(""))
      LOG(ERROR) << "Wrong incoimg block index " << block->getIndex() << " is wrong, want "
                 << saturatingAdd(parent->getIndex(), 1);
    return BlockCheck::WrongIndex;
  }
  return BlockCheck::Passed;
}

void Blockchain::removeDuplicateVotes(const std::shared_ptr<Block>& block) const {
  for (const auto& item : block->getVotes()) votes.remove(item->getHash());
}

void Blockchain::removeDuplicateTransactions(const std::shared_ptr<Block>& block) const {
  for (const auto& item : block->getTransactions()) transactions.remove(item->getHash());
}

void Blockchain::removeDuplicatePunishes(const std::shared_ptr<Block>& block) const {
  for (const auto& item : block->getPunishes()) punishes.remove(item->getHash());
}

void Blockchain::restoreItems(const Block& block) const {
  transactions.restore(block.getTransactions());
  votes.restore(block.getVotes());
  punishes.restore(block.getPunishes());
}

}  // namespace core
}  // namespace dev
