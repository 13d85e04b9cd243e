// The DatabaseFace contract, run against both backends.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/exception/get_error_info.hpp>
#include <gtest/gtest.h>

#include "db/DatabaseError.h"
#include "db/LevelDB.h"
#include "db/MemoryDB.h"
#include "tests/support/TempDir.h"

namespace dev {
namespace db {
namespace {

using Pairs = std::map<std::string, std::string>;
using Opener = std::function<std::unique_ptr<DatabaseFace>(const boost::filesystem::path&)>;

std::unique_ptr<DatabaseFace> openLevelDB(const boost::filesystem::path& dir) {
  return std::make_unique<LevelDB>(dir / "db", LevelDB::defaultReadOptions(),
                                   LevelDB::defaultWriteOptions(), LevelDB::defaultDBOptions());
}

// The path is there to fit the Opener signature and is ignored.
std::unique_ptr<DatabaseFace> openMemoryDB(const boost::filesystem::path&) {
  return std::make_unique<MemoryDB>();
}

struct Backend {
  const char* name;
  Opener open;
  Opener openOther;  // the other backend, for foreign batches
  const char* foreignBatchComment;
};

// gtest finds this by argument-dependent lookup and prints the name instead of the raw bytes of
// the struct.
void PrintTo(const Backend& backend, std::ostream* os) {
  *os << backend.name;
}

// Collects the database through forEach, where returning true asks for the next pair. The map
// sorts by key, so comparisons do not depend on the scan order.
Pairs contents(const DatabaseFace& db) {
  Pairs pairs;
  db.forEach([&](std::string key, std::string value) {
    pairs.emplace(std::move(key), std::move(value));
    return true;
  });
  return pairs;
}

void store(DatabaseFace& db, const Pairs& pairs) {
  for (const auto& pair : pairs) db.insert(pair.first, pair.second);
}

std::string commentOf(const boost::exception& e) {
  const std::string* comment = boost::get_error_info<dev::exception::errinfo_comment>(e);
  // The placeholder lets a comparison fail with readable text instead of dereferencing null.
  return comment ? *comment : "<no comment>";
}

std::string functionOf(const boost::exception& e) {
  // boost::throw_function holds a const char*, so the lookup returns a pointer to that pointer.
  const char* const* function = boost::get_error_info<boost::throw_function>(e);
  return function ? *function : "<no function>";
}

class DatabaseBackendTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override { db = GetParam().open(dir.path()); }

  // Declared before db so that it is destroyed after it: the database closes before its directory
  // is removed.
  test::TempDir dir;
  std::unique_ptr<DatabaseFace> db;
};

TEST_P(DatabaseBackendTest, AbsentKeyLooksEmptyAndExistsTellsItFromAnEmptyValue) {
  EXPECT_EQ(db->lookup("missing"), "");
  EXPECT_FALSE(db->exists("missing"));
  EXPECT_NO_THROW(db->kill("missing"));

  db->insert("empty", "");
  EXPECT_EQ(db->lookup("empty"), "");
  EXPECT_TRUE(db->exists("empty"));
}

TEST_P(DatabaseBackendTest, InsertReplacesAndKillRemoves) {
  db->insert("k", "first");
  db->insert("k", "second");
  EXPECT_EQ(db->lookup("k"), "second");
  db->kill("k");
  EXPECT_FALSE(db->exists("k"));
  EXPECT_EQ(db->lookup("k"), "");
}

TEST_P(DatabaseBackendTest, KeysAndValuesAreArbitraryBytes) {
  // Explicit lengths keep the NUL bytes. A backend that cut keys at NUL would make this key
  // collide with "a".
  const std::string nulKey("a\0b", 3);
  const std::string binaryValue("\0\xff\x01", 3);
  db->insert("a", "short");
  db->insert(nulKey, binaryValue);
  EXPECT_EQ(db->lookup(nulKey), binaryValue);
  EXPECT_EQ(db->lookup("a"), "short");
  EXPECT_EQ(contents(*db), (Pairs{{"a", "short"}, {nulKey, binaryValue}}));
}

struct BatchOp {
  bool write;  // false: deletion
  std::string key;
  std::string value;
};

BatchOp put(std::string key, std::string value) {
  return {true, std::move(key), std::move(value)};
}
BatchOp del(std::string key) {
  return {false, std::move(key), ""};
}

// The ops are recorded on a database holding the before pairs, and after is its content once they
// are committed. For example, {B} with put A, del B, put C ends as {A, C}.
struct BatchCase {
  const char* what;
  Pairs before;
  std::vector<BatchOp> ops;
  Pairs after;
};

// Records apply in recording order; the last record of a key wins.
const BatchCase batchCases[] = {
    {"write A, delete B, write C",
     {{"B", "b"}},
     {put("A", "1"), del("B"), put("C", "3")},
     {{"A", "1"}, {"C", "3"}}},
    {"two writes of one key", {}, {put("k", "1"), put("k", "2")}, {{"k", "2"}}},
    {"write then delete of a stored key", {{"k", "old"}}, {put("k", "new"), del("k")}, {}},
    {"write then delete of a new key", {{"x", "1"}}, {put("k", "v"), del("k")}, {{"x", "1"}}},
    {"delete then write", {{"k", "old"}}, {del("k"), put("k", "new")}, {{"k", "new"}}},
    {"delete of a stored key", {{"k", "v"}, {"other", "o"}}, {del("k")}, {{"other", "o"}}},
    {"delete of an absent key", {{"a", "1"}}, {del("zz")}, {{"a", "1"}}},
    {"empty value", {}, {put("k", "")}, {{"k", ""}}},
    {"empty batch", {{"a", "1"}}, {}, {{"a", "1"}}},
};

// A synced commit applies as a buffered one does (only its return waits).
TEST_P(DatabaseBackendTest, BatchIsInvisibleUntilCommitThenAppliesInRecordingOrder) {
  for (const auto durability : {dev::db::Durability::Buffered, dev::db::Durability::Synced})
    for (const BatchCase& c : batchCases) {
      SCOPED_TRACE(std::string(c.what) +
                   (durability == dev::db::Durability::Synced ? ", synced" : ", buffered"));
      db = nullptr;  // close before reopening the same directory
      // The directory lives for one round, while db is a fixture member that would outlive it;
      // hence the reset of db at the end of the loop body.
      test::TempDir caseDir;
      db = GetParam().open(caseDir.path());
      store(*db, c.before);

      auto batch = db->createWriteBatch();
      for (const BatchOp& op : c.ops) {
        if (op.write)
          batch->insert(op.key, op.value);
        else
          batch->kill(op.key);
      }
      // Recording alone must not change the database, even when the batch deletes a stored key.
      EXPECT_EQ(contents(*db), c.before);
      db->commit(std::move(batch), durability);
      EXPECT_EQ(contents(*db), c.after);
      db = nullptr;
    }
}

TEST_P(DatabaseBackendTest, UncommittedBatchIsDiscarded) {
  {
    // Leaving the block destroys the batch without a commit.
    auto batch = db->createWriteBatch();
    batch->insert("k", "v");
  }
  EXPECT_FALSE(db->exists("k"));
}

TEST_P(DatabaseBackendTest, CommitOfNullBatchThrows) {
  db->insert("k", "v");
  try {
    db->commit(nullptr);
    FAIL() << "no exception";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(commentOf(e), "Cannot commit null batch");
    EXPECT_EQ(functionOf(e), "commit");
  }
  EXPECT_EQ(contents(*db), (Pairs{{"k", "v"}}));
}

TEST_P(DatabaseBackendTest, CommitOfOtherBackendsBatchThrowsAndChangesNothing) {
  db->insert("k", "v");
  // Declared before other, so the other database closes before its directory goes.
  test::TempDir otherDir;
  auto other = GetParam().openOther(otherDir.path());
  auto foreign = other->createWriteBatch();
  // One record would overwrite a stored key and the next would add a new one, so a partly applied
  // batch shows up in the final comparison.
  foreign->insert("k", "changed");
  foreign->insert("new", "x");
  try {
    db->commit(std::move(foreign));
    FAIL() << "no exception";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(commentOf(e), GetParam().foreignBatchComment);
    EXPECT_EQ(functionOf(e), "commit");
  }
  EXPECT_EQ(contents(*db), (Pairs{{"k", "v"}}));
}

TEST_P(DatabaseBackendTest, ForEachStopsAfterFirstFalse) {
  int calls = 0;
  db->forEach([&](std::string, std::string) {
    ++calls;
    return true;
  });
  EXPECT_EQ(calls, 0) << "empty database";

  store(*db, {{"a", "1"}, {"b", "2"}, {"c", "3"}});
  for (int stopAt = 1; stopAt <= 3; ++stopAt) {
    calls = 0;
    // With stopAt 2 the calls return 1 < 2, true, then 2 < 2, false, so the count ends at 2; a
    // scan that ignored the false would reach 3.
    db->forEach([&](std::string, std::string) { return ++calls < stopAt; });
    EXPECT_EQ(calls, stopAt);
  }
  EXPECT_EQ(contents(*db), (Pairs{{"a", "1"}, {"b", "2"}, {"c", "3"}}));
}

// A scan running next to commits sees each batch wholly or not at all.
TEST_P(DatabaseBackendTest, ScanNeverSeesHalfACommit) {
  // Each commit writes the same number to these three keys, so a consistent scan shows three equal
  // values.
  const std::vector<std::string> keys{"a", "b", "c"};
  constexpr int commits = 200;
  // Set by the writer after its last commit and polled by the scanning thread; atomic because the
  // two threads share it.
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < commits; ++i) {
      auto batch = db->createWriteBatch();
      for (const auto& key : keys) batch->insert(key, std::to_string(i));
      db->commit(std::move(batch));
    }
    done = true;
  });
  int torn = 0;
  while (!done) {
    const Pairs seen = contents(*db);
    // The database is empty until the first commit lands, which is a valid state.
    if (seen.empty()) continue;
    // The size test comes first, so at("b") runs with the three keys present. A scan giving a=5,
    // b=5, c=4 counts as torn.
    if (seen.size() != keys.size() || seen.begin()->second != seen.rbegin()->second ||
        seen.begin()->second != seen.at("b"))
      ++torn;
  }
  writer.join();
  EXPECT_EQ(torn, 0);
  // After the join no writes are left, so the value of the last round, 199, must be stored.
  EXPECT_EQ(db->lookup("c"), std::to_string(commits - 1));
}

// Each backend is paired with the other one as the source of foreign batches. The name function
// makes test names end in LevelDB or MemoryDB instead of an index.
INSTANTIATE_TEST_SUITE_P(
    Backends, DatabaseBackendTest,
    ::testing::Values(Backend{"LevelDB", openLevelDB, openMemoryDB,
                              "Invalid batch type passed to LevelDB::commit"},
                      Backend{"MemoryDB", openMemoryDB, openLevelDB,
                              "Invalid batch type passed to MemoryDB::commit"}),
    [](const ::testing::TestParamInfo<Backend>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace db
}  // namespace dev
