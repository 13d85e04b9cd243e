// The ledger's key layout, heads, parent-link refusals, reopening and the
// refusals that end the process, on both database backends.

#include <algorithm>
#include <memory>
#include <set>
#include <string>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "ChainHarness.h"
#include "core/Ledger.h"
#include "db/DBFactory.h"
#include "db/DatabaseError.h"
#include "db/DatabasePaths.h"
#include "db/LevelDB.h"
#include "db/MemoryDB.h"

namespace {

using dev::core::Ledger;
using dev::db::DatabaseFace;
using harness::BlockPtr;
using harness::childOf;
using harness::keyNumber;

// A batch of the inner database that counts the bytes recorded in it.
class CountingBatch : public dev::db::WriteBatchFace {
 public:
  // Takes ownership of the batch the inner database made; every record goes both to the tally here
  // and to that batch.
  explicit CountingBatch(std::unique_ptr<dev::db::WriteBatchFace> inner) : inner(std::move(inner)) {}
  void insert(std::string key, std::string value) override {
    // Counted before the moves: once key and value are moved from, their sizes can no longer be
    // relied on.
    bytes += key.size() + value.size();
    inner->insert(std::move(key), std::move(value));
  }
  void kill(std::string key) override {
    // A removal carries no value, so its key alone adds to the tally.
    bytes += key.size();
    inner->kill(std::move(key));
  }
  // Public because SharedDatabase::commit moves it out and hands it to the inner database, leaving
  // this wrapper empty.
  std::unique_ptr<dev::db::WriteBatchFace> inner;
  std::size_t bytes = 0;
};

// Forwards to a database the test keeps reading and counts the bytes it
// commits; can be told to fail every commit as a broken disk would.
class SharedDatabase : public DatabaseFace {
 public:
  // The inner database is shared, so a test can read or alter it directly while a ledger owns this
  // wrapper. With failCommits set, reads and direct inserts still work and only commits throw.
  explicit SharedDatabase(std::shared_ptr<DatabaseFace> inner, bool failCommits = false)
      : inner(std::move(inner)), failCommits(failCommits) {}
  std::string lookup(std::string key) const override { return inner->lookup(key); }
  bool exists(std::string key) const override { return inner->exists(key); }
  // Writes straight through: neither the byte count nor failCommits applies to a single insert or
  // kill, only to batches.
  void insert(std::string key, std::string value) override { inner->insert(key, value); }
  void kill(std::string key) override { inner->kill(key); }
  std::unique_ptr<dev::db::WriteBatchFace> createWriteBatch() const override {
    // Wraps the inner database's own batch, so that commit can later read the tally and unwrap it
    // again.
    return std::make_unique<CountingBatch>(inner->createWriteBatch());
  }
  void commit(std::unique_ptr<dev::db::WriteBatchFace> batch) override {
    // Goes through the overload below, so both forms of commit share the failure switch and the
    // count.
    commit(std::move(batch), dev::db::Durability::Buffered);
  }
  void commit(std::unique_ptr<dev::db::WriteBatchFace> batch,
              dev::db::Durability durability) override {
    // Thrown before the batch is looked at or passed on, so a failed commit leaves the inner
    // database as it was and adds nothing to the count.
    if (failCommits)
      TESS_THROW(dev::db::DatabaseError()
                 << dev::db::errinfo_dbStatusCode(dev::db::DatabaseStatus::IOError)
                 << dev::db::errinfo_dbStatusString("IO error: disk gone"));
    // Gives null for a batch that createWriteBatch above did not make, which is then passed on
    // uncounted.
    auto* counting = dynamic_cast<CountingBatch*>(batch.get());
    if (counting == nullptr) {
      inner->commit(std::move(batch), durability);
      return;
    }
    *committed += counting->bytes;
    // The inner database gets back the kind of batch it created, not the wrapper. The bytes are
    // added before this call, so they count even if the inner commit throws.
    inner->commit(std::move(counting->inner), durability);
  }
  // The bytes of keys and values committed through this database so far.
  std::shared_ptr<std::size_t> committed = std::make_shared<std::size_t>(0);
  void forEach(std::function<bool(std::string, std::string)> f) const override {
    inner->forEach(f);
  }

 private:
  std::shared_ptr<DatabaseFace> inner;
  bool failCommits;
};

// A unique path under the system's temporary directory, removed with all its contents at the end
// of its scope. The constructor only composes the path and creates nothing on disk.
class TempDir {
 public:
  TempDir()
      : path(boost::filesystem::temp_directory_path() /
             boost::filesystem::unique_path("h5-ledger-%%%%%%%%")) {}
  // With the memory backend nothing exists at the path; remove_all then simply removes nothing.
  ~TempDir() { boost::filesystem::remove_all(path); }
  const boost::filesystem::path path;
};

// Opens the database with the default options of LevelDB. One directory can be open only once at a
// time, so an earlier handle on the same path must be gone before this is called again.
std::shared_ptr<DatabaseFace> openLevelDB(const boost::filesystem::path& path) {
  return std::make_shared<dev::db::LevelDB>(path, dev::db::LevelDB::defaultReadOptions(),
                                            dev::db::LevelDB::defaultWriteOptions(),
                                            dev::db::LevelDB::defaultDBOptions());
}

enum class Backend { Memory, Level };

// Runs each test once per backend. The fixture keeps its own handle on the database beneath the
// ledger, so a test can check the stored keys without going through the code under test, or plant
// records there.
class LedgerOnBackend : public ::testing::TestWithParam<Backend> {
 protected:
  // The genesis block is sealed with key, which works because key is declared, and so initialized,
  // before it. It carries one vote, which the first test looks for after reading the block back.
  LedgerOnBackend()
      : key(keyNumber(1)),
        genesis(harness::genesisBlock(1000, {harness::voteOf(keyNumber(1), "01")}, key.get())) {
    database = GetParam() == Backend::Memory
                   ? std::shared_ptr<DatabaseFace>(std::make_shared<dev::db::MemoryDB>())
                   : openLevelDB(dir.path);
  }
  // May be called again within a test: the new ledger then reads what the earlier one left, as
  // both wrap the same database. Each call makes a fresh counter and points committed at it.
  std::unique_ptr<Ledger> open() {
    auto shared = std::make_unique<SharedDatabase>(database);
    // Copied out before the wrapper is moved into the ledger, after which the test has no other
    // way to reach its count.
    committed = shared->committed;
    return std::make_unique<Ledger>(genesis, std::move(shared));
  }
  std::string hashHex(const BlockPtr& block) const {
    return block->getHeader()->getHash().toString(false);
  }
  // Collects the keys alone; the callback returns true for each entry so that the walk goes on to
  // the end.
  std::set<std::string> storedKeys() const {
    std::set<std::string> keys;
    database->forEach([&keys](std::string key, std::string) {
      keys.insert(std::move(key));
      return true;
    });
    return keys;
  }

  // Declared first and so destroyed last: the database below is released before its directory is
  // deleted.
  TempDir dir;
  harness::KeyPtr key;
  BlockPtr genesis;
  std::shared_ptr<DatabaseFace> database;
  std::shared_ptr<std::size_t> committed;
  // Capturing starts while the fixture is constructed, so whatever open() logs in a test is
  // included.
  harness::LogCapture log;
};

TEST_P(LedgerOnBackend, EmptyDatabaseReceivesTheGenesisBlockSilently) {
  auto ledger = open();
  // The genesis block has height 1 and index 1, so both heads read "1" and its hash is listed
  // under "h1" and "i1".
  EXPECT_EQ(database->lookup("LatestHeight"), "1");
  EXPECT_EQ(database->lookup("LatestIndex"), "1");
  EXPECT_EQ(database->lookup("h1"), hashHex(genesis));
  EXPECT_EQ(database->lookup("i1"), hashHex(genesis));
  EXPECT_EQ(database->lookup("H" + hashHex(genesis)), genesis->toProtoString(true));
  EXPECT_EQ(ledger->ledgerHeight(), 1u);
  EXPECT_EQ(ledger->ledgerIndex(), 1u);
  ASSERT_EQ(ledger->getMaxIndexBlock().size(), 1u);
  EXPECT_EQ(ledger->getMaxIndexBlock()[0]->getVotes().size(), 1u);
  EXPECT_EQ(log.lines().size(), 0u);
}

TEST_P(LedgerOnBackend, KeysCarryHexWithoutLeadingZerosAndListsKeepStorageOrder) {
  auto ledger = open();
  ledger->setLabel(30303);
  // Height 26 is 1a in hex, hence the "h1a" keys below. This block and lower are children of the
  // genesis block and get index 2; secondAt26 builds on this one and gets index 3.
  const auto at26 = childOf(genesis, 26, key, 1001);
  const auto secondAt26 = childOf(at26, 26, key, 1002);  // equal height passes the ledger
  const auto lower = childOf(genesis, 3, key, 1003);
  ASSERT_TRUE(ledger->storageNewBlock(at26));
  ASSERT_TRUE(ledger->storageNewBlock(secondAt26));
  ASSERT_TRUE(ledger->storageNewBlock(lower));

  // The first hash of a list under its key, each later one under a key of
  // its own with the list's length beside it.
  EXPECT_EQ(database->lookup("h1a"), hashHex(at26));
  EXPECT_EQ(database->lookup("h1a.1"), hashHex(secondAt26));
  EXPECT_EQ(database->lookup("h1a#"), "2");
  // Exactly these keys: a height or index written a second way (zero-padded,
  // decimal) would show here as a key too many.
  EXPECT_EQ(storedKeys(),
            (std::set<std::string>{"LatestHeight", "LatestIndex", "h1", "h1a", "h1a.1", "h1a#",
                                   "h3", "i1", "i2", "i2.1", "i2#", "i3", "H" + hashHex(genesis),
                                   "H" + hashHex(at26), "H" + hashHex(secondAt26),
                                   "H" + hashHex(lower)}));
  // The list for index 2 follows the order of storing, not of height: at26 came first and takes
  // the plain key, lower came later and takes position 1.
  EXPECT_EQ(database->lookup("i2"), hashHex(at26));
  EXPECT_EQ(database->lookup("i2.1"), hashHex(lower));
  EXPECT_EQ(database->lookup("i3"), hashHex(secondAt26));
  EXPECT_EQ(database->lookup("LatestHeight"), "1a");  // the lower block did not move it
  EXPECT_EQ(database->lookup("LatestIndex"), "3");

  // The explicit uint64_t selects the lookup by height, which returns a list; the overload taking
  // a hash returns a single block.
  const auto both = ledger->getBlock(uint64_t{26});
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0]->getHeader()->getHash(), at26->getHeader()->getHash());
  EXPECT_EQ(both[1]->getHeader()->getHash(), secondAt26->getHeader()->getHash());
  EXPECT_EQ(ledger->getHighestBlocks().size(), 2u);
  // Index 2 holds two blocks of different heights, 26 and 3.
  EXPECT_EQ(ledger->getBlockByIndex(2).size(), 2u);
  EXPECT_TRUE(ledger->getBlock(uint64_t{27}).empty());
  using Hashes = std::vector<dev::utils::h256>;
  EXPECT_EQ(ledger->getHashes(26),
            (Hashes{at26->getHeader()->getHash(), secondAt26->getHeader()->getHash()}));
  EXPECT_EQ(ledger->getHashes(3), Hashes{lower->getHeader()->getHash()});
  EXPECT_TRUE(ledger->getHashes(27).empty());
  // The label set above leads the line. Three lines in total match the three blocks stored here,
  // as the genesis block was written without one.
  EXPECT_EQ(log.count(google::GLOG_INFO, "30303 🔗 storage new block height: 26, index: 2"), 1u);
  EXPECT_EQ(log.count(google::GLOG_INFO, "storage new block"), 3u);
}

TEST_P(LedgerOnBackend, EachBlockAtACrowdedHeightCostsTheSameWrite) {
  auto ledger = open();
  // One proposer's variants of one block: equal height and index, and
  // records of equal size (the timestamps differ in their last digits).
  constexpr int kVariants = 1000;
  std::size_t largest = 0;
  std::size_t recordBytes = 0;
  for (int n = 0; n < kVariants; ++n) {
    const auto variant = childOf(genesis, 2, key, 10000 + n);
    // The counter runs on over the ledger's life, so one block's cost is the difference across its
    // own call.
    const std::size_t before = *committed;
    ASSERT_TRUE(ledger->storageNewBlock(variant));
    // Keeping the maximum means a single costly write among the thousand fails the test, which an
    // average could hide.
    largest = std::max(largest, *committed - before);
    recordBytes = variant->toProtoString(true).size() + 65;  // with its "H" key
  }
  // The record, two list entries and two lengths (a few short keys), the
  // same for the thousandth variant as for the first.
  EXPECT_LE(largest, recordBytes + 256) << "record " << recordBytes;
  // An entry late in the list has a key such as "h2." with three digits and a hash of 64, 70 bytes
  // in all, so the height and index entries take 140 of the 256 allowed. Rewriting a full list of
  // 1000 hashes would take 64000.
  const auto hashes = ledger->getHashes(2);
  ASSERT_EQ(hashes.size(), static_cast<std::size_t>(kVariants));
  // Building the last variant again from the same arguments gives the same hash, so the blocks
  // need not be kept to check the end of the list.
  EXPECT_EQ(hashes.back(), childOf(genesis, 2, key, 10000 + kVariants - 1)->getHeader()->getHash());
  EXPECT_EQ(ledger->getBlockByIndex(2).size(), static_cast<std::size_t>(kVariants));
}

TEST_P(LedgerOnBackend, ListsOfAnEarlierVersionAreReadAndExtended) {
  auto ledger = open();
  const auto first = childOf(genesis, 2, key, 1001);
  const auto second = childOf(genesis, 2, key, 1002);
  const auto third = childOf(genesis, 2, key, 1003);
  ASSERT_TRUE(ledger->storageNewBlock(first));
  ASSERT_TRUE(ledger->storageNewBlock(second));
  // Rewritten as an earlier version left it: the whole list under one key.
  for (const char* list : {"h2", "i2"}) {
    // Two hashes of 64 hex digits joined into one value of 128. The keys for position 1 and for
    // the length are removed as well, so only the old form is left.
    database->insert(list, hashHex(first) + hashHex(second));
    database->kill(std::string(list) + ".1");
    database->kill(std::string(list) + "#");
  }
  // A new ledger reads the rewritten lists from the database, as it would after an upgrade.
  ledger = open();
  EXPECT_TRUE(ledger->storageNewBlock(second));  // listed in the old form: nothing written
  EXPECT_FALSE(database->exists("h2#"));
  ASSERT_TRUE(ledger->storageNewBlock(third));
  // The joined value stays untouched. The third hash goes to position 2, after the two that the
  // old value holds, and the length key now appears with the full count of 3.
  EXPECT_EQ(database->lookup("h2"), hashHex(first) + hashHex(second));
  EXPECT_EQ(database->lookup("h2.2"), hashHex(third));
  EXPECT_EQ(database->lookup("h2#"), "3");
  using Hashes = std::vector<dev::utils::h256>;
  EXPECT_EQ(ledger->getHashes(2),
            (Hashes{first->getHeader()->getHash(), second->getHeader()->getHash(),
                    third->getHeader()->getHash()}));
  // The index list was rewritten in the same way, so it has to be read across both forms too.
  const auto byIndex = ledger->getBlockByIndex(2);
  ASSERT_EQ(byIndex.size(), 3u);
  EXPECT_EQ(byIndex[2]->getHeader()->getHash(), third->getHeader()->getHash());
  EXPECT_EQ(ledger->getHeaders(2).size(), 3u);
}

TEST_P(LedgerOnBackend, StoringTwiceReturnsTrueAndChangesNothing) {
  auto ledger = open();
  const auto child = childOf(genesis, 2, key, 1001);
  ASSERT_TRUE(ledger->storageNewBlock(child));
  // Drops the line logged for the first storing, so that the check at the end sees only what the
  // second call logs.
  log.clear();
  EXPECT_TRUE(ledger->storageNewBlock(child));
  EXPECT_EQ(database->lookup("h2"), hashHex(child));
  EXPECT_EQ(database->lookup("i2"), hashHex(child));
  EXPECT_EQ(log.lines().size(), 0u);
}

TEST_P(LedgerOnBackend, RefusesABrokenParentLinkWithoutWritingOrLogging) {
  auto ledger = open();
  // Height 5, index 2 and timestamp 1010 are the values the cases below are measured against; most
  // of them break one rule and keep the others.
  const auto parent = childOf(genesis, 5, key, 1010);
  ASSERT_TRUE(ledger->storageNewBlock(parent));
  log.clear();
  struct Case {
    const char* name;
    BlockPtr block;
  } cases[] = {
      {"same timestamp as the parent", childOf(parent, 6, key, 1010)},
      {"older than the parent", childOf(parent, 6, key, 1009)},
      {"lower height than the parent", childOf(parent, 4, key, 1011)},
      {"index skips one", childOf(parent, 6, key, 1011,
                                  [](dev::core::Block& b) {
                                    // The header is built anew with height 6 and index 4. The
                                    // parent has index 2, so its child should have 3.
                                    auto header = std::make_shared<dev::core::Blockheader>(
                                        6, 4, b.getProposerPubKey());
                                    header->setParentHash(b.getHeader()->getParentHash());
                                    header->setTimestamp(1011);
                                    b.setHeader(header);
                                  })},
      {"parent not stored", childOf(childOf(parent, 6, key, 1011), 7, key, 1012)},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(ledger->storageNewBlock(c.block)) << c.name;
    EXPECT_FALSE(database->exists("H" + hashHex(c.block))) << c.name;
  }
  // The heads and lists must be untouched as well as the records: 6 and 3 are the height and index
  // that several refused blocks would have brought in.
  EXPECT_EQ(database->lookup("LatestHeight"), "5");
  EXPECT_FALSE(database->exists("h6"));
  EXPECT_FALSE(database->exists("i3"));
  EXPECT_EQ(log.lines().size(), 0u);
}

TEST_P(LedgerOnBackend, ABlockRecordIsReadAsStoredOnlyUnderTheHashItsHeaderNames) {
  auto ledger = open();
  const auto child = childOf(genesis, 2, key, 1001);
  const auto other = childOf(genesis, 3, key, 1002);
  const auto third = childOf(genesis, 4, key, 1003);
  ASSERT_TRUE(ledger->storageNewBlock(child));
  // The record comes back byte for byte as the sealed encoding of the block.
  EXPECT_EQ(ledger->getBlockRecord(child->getHeader()->getHash()), child->toProtoString(true));
  EXPECT_EQ(ledger->getBlockRecord(other->getHeader()->getHash()), "");
  // Records that do not read, or that hold the block of another hash.
  database->insert("H" + hashHex(other), "\xff\xff\xff");
  // This record parses well, but the block in it has the hash of child, not the one in the key, so
  // it must not be returned for third.
  database->insert("H" + hashHex(third), child->toProtoString(true));
  EXPECT_EQ(ledger->getBlockRecord(other->getHeader()->getHash()), "");
  EXPECT_EQ(ledger->getBlockRecord(third->getHeader()->getHash()), "");
}

TEST_P(LedgerOnBackend, AnUnreadableRecordReadsAsAbsentWithAnErrorLine) {
  auto ledger = open();
  const auto child = childOf(genesis, 2, key, 1001);
  ASSERT_TRUE(ledger->storageNewBlock(child));
  // A record that is not a BlockProto, and one whose proposer key is short.
  BlockProto shortKey;
  // Parses as a BlockProto, so the refusal has to come from the proposer key, which is only five
  // bytes long.
  shortKey.mutable_header()->set_height(2);
  shortKey.mutable_header()->set_proposerpubkey("short");
  database->insert("H" + hashHex(child), "\xff\xff\xff");
  const auto other = childOf(genesis, 3, key, 1002);
  database->insert("H" + hashHex(other), shortKey.SerializeAsString());
  // Lists both damaged records under height 2, although other was built for height 3, so that one
  // lookup by height meets both.
  database->insert("h2", hashHex(child) + hashHex(other));

  EXPECT_EQ(ledger->getBlock(child->getHeader()->getHash()), nullptr);
  // Existence is the key alone: the record is not read.
  EXPECT_TRUE(ledger->blockExist(other->getHeader()->getHash()));
  const auto listed = ledger->getBlock(uint64_t{2});
  // An unreadable block keeps its place in the list as a null entry, so callers of getBlock by
  // height must be ready for null.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0], nullptr);
  EXPECT_EQ(listed[1], nullptr);
  // One line from the lookup by hash and two from the lookup by height; blockExist adds none.
  EXPECT_EQ(log.count(google::GLOG_ERROR, "does not parse"), 3u);

  // Storing the block again heals its record without listing it twice.
  EXPECT_TRUE(ledger->storageNewBlock(child));
  EXPECT_NE(ledger->getBlock(child->getHeader()->getHash()), nullptr);
  // The hash is already in the joined list, so only the record is written again and the list keeps
  // its order and length.
  EXPECT_EQ(database->lookup("h2"), hashHex(child) + hashHex(other));
}

INSTANTIATE_TEST_SUITE_P(Backends, LedgerOnBackend,
                         ::testing::Values(Backend::Memory, Backend::Level), [](const auto& info) {
                           // Used as the suffix of each test's name, so a failure shows which
                           // backend it came from.
                           return info.param == Backend::Memory ? "MemoryDB" : "LevelDB";
                         });

// For tests that open databases themselves, more than once or with a failure switched on. Its
// genesis block carries no votes.
class LedgerOnDisk : public ::testing::Test {
 protected:
  LedgerOnDisk() : key(keyNumber(1)), genesis(harness::genesisBlock(1000, {}, key.get())) {}
  TempDir dir;
  harness::KeyPtr key;
  BlockPtr genesis;
};

TEST_F(LedgerOnDisk, ReopeningReadsTheHeadsBackAndStoresNothing) {
  const auto child = childOf(genesis, 7, key, 1001);
  {
    // The inner scope closes the ledger and its database before the second factory opens the same
    // directory, which LevelDB refuses while another handle holds it.
    auto factory = std::make_unique<dev::db::DBFactory>(
        dev::db::DatabaseKind::LevelDB,
        dev::db::DatabasePaths(dir.path, genesis->getHeader()->getHash()));
    factory->create();
    Ledger ledger(genesis, std::move(factory));
    ASSERT_TRUE(ledger.storageNewBlock(child));
  }
  // Starts after the first ledger is gone, so the line logged for storing child is not in it and
  // the count below covers the reopening alone.
  harness::LogCapture log;
  // The same directory and genesis hash as before, so the paths lead to the database just closed.
  auto factory = std::make_unique<dev::db::DBFactory>(
      dev::db::DatabaseKind::LevelDB,
      dev::db::DatabasePaths(dir.path, genesis->getHeader()->getHash()));
  factory->create();
  Ledger reopened(genesis, std::move(factory));
  // Both heads come from child, at height 7 and index 2, and not from the genesis block given to
  // the constructor.
  EXPECT_EQ(reopened.ledgerHeight(), 7u);
  EXPECT_EQ(reopened.ledgerIndex(), 2u);
  ASSERT_EQ(reopened.getBlock(uint64_t{1}).size(), 1u);  // the genesis was not stored again
  ASSERT_NE(reopened.getBlock(child->getHeader()->getHash()), nullptr);
  EXPECT_EQ(log.count(google::GLOG_INFO, "storage new block"), 0u);
}

using LedgerDeathTest = LedgerOnDisk;

TEST_F(LedgerDeathTest, ADatabaseOfAnotherChainEndsTheProcess) {
  // In this style the child process runs the test again from its start, with a temporary directory
  // of its own, instead of going on from a fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // LevelDB runs a thread of its own
  { Ledger ledger(genesis, std::make_unique<SharedDatabase>(openLevelDB(dir.path))); }
  const auto otherGenesis = harness::genesisBlock(2000, {}, key.get());
  EXPECT_DEATH(Ledger(otherGenesis, std::make_unique<SharedDatabase>(openLevelDB(dir.path))),
               "The database is already used by another chain");
}

TEST_F(LedgerDeathTest, AFailedBlockWriteLogsTwoLinesAndExitsWith255) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto memory = std::make_shared<dev::db::MemoryDB>();
  { Ledger ledger(genesis, std::make_unique<SharedDatabase>(memory)); }
  // Construction succeeds although every commit fails: the ledger before it already stored the
  // genesis block in the same memory database, so there is nothing to write.
  Ledger failing(genesis, std::make_unique<SharedDatabase>(memory, true));
  const auto child = childOf(genesis, 2, key, 1001);
  // The call runs in a child process, whose exit code and error output are matched. The text "IO
  // error: disk gone" is the status string thrown by SharedDatabase, so the first line must carry
  // the database's own message.
  EXPECT_EXIT(failing.storageNewBlock(child), ::testing::ExitedWithCode(255),
              "Error writing to blockchain database: .*IO error: disk gone(.|\n)*"
              "Fail writing to blockchain database. Bombing out.");
  EXPECT_FALSE(memory->exists("H" + child->getHeader()->getHash().toString(false)));
  EXPECT_EQ(failing.ledgerHeight(), 1u);
}

}  // namespace
