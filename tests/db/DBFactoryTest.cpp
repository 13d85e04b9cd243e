// Database kinds by name, the chain's database paths and the factory.
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <boost/exception/get_error_info.hpp>
#include <boost/filesystem.hpp>
#include <glog/logging.h>
#include <gtest/gtest.h>

#include "db/DBFactory.h"
#include "db/DatabaseError.h"
#include "db/LevelDB.h"
#include "db/MemoryDB.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "utils/bytes.h"

namespace dev {
namespace db {
namespace {

using boost::filesystem::path;

using dev::test::LogCapture;

dev::utils::bytes<32> genesisHash() {
  // 8 plus 56 digits make the 32 bytes. The first eight differ from the repeated rest, so a
  // directory name cut from another place would not match.
  return dev::utils::bytes<32>("1a2b3c4d" + std::string(56, 'e'));
}

std::string quoted(const path& p) {
  // Streaming a boost path puts quotes around it, and the expected log line needs the same form.
  std::ostringstream out;
  out << p;
  return out.str();
}

TEST(DatabaseKindTest, NameLookupIsExact) {
  struct Case {
    std::string name;
    bool known;
    // Not looked at when known is false.
    DatabaseKind kind;
  };
  // Upper case, a trailing space, a trailing NUL and a mere prefix each make a name unknown. The
  // explicit length 8 keeps the NUL in the string.
  const Case cases[] = {
      {"leveldb", true, DatabaseKind::LevelDB},
      {"memorydb", true, DatabaseKind::MemoryDB},
      {"LevelDB", false, {}},
      {"leveldb ", false, {}},
      {std::string("leveldb\0", 8), false, {}},
      {"level", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("name '" + c.name + "'");
    if (c.known) {
      EXPECT_EQ(DBFactory::getDatabaseKindByName(c.name), c.kind);
      continue;
    }
    try {
      DBFactory::getDatabaseKindByName(c.name);
      ADD_FAILURE() << "no exception";
    } catch (const dev::db::InvalidDatabaseKind& e) {
      const std::string* comment = boost::get_error_info<dev::exception::errinfo_comment>(e);
      ASSERT_NE(comment, nullptr);
      // The message repeats the name in full; for the NUL case the comparison covers that byte
      // too.
      EXPECT_EQ(*comment, "invalid database name supplied: " + c.name);
      EXPECT_NE(std::string(e.what()).find("Throw in function getDatabaseKindByName\n"),
                std::string::npos)
          << e.what();
    }
  }
}

TEST(DatabasePathsTest, ChainDirectoryIsFirstEightHexDigitsOfGenesisHash) {
  const DatabasePaths paths("/data", genesisHash());
  EXPECT_EQ(paths.rootPath(), path("/data"));
  EXPECT_EQ(paths.blocksPath(), path("/data/1a2b3c4d/blocks"));
  EXPECT_EQ(paths.extrasPath(), path("/data/1a2b3c4d/extras"));
}

TEST(DBFactoryTest, LevelDBKindCreatesBothDatabasesAndLogsTheDataDirectory) {
  test::TempDir dir;
  const path root = dir.path() / "data";
  const DatabasePaths paths(root, genesisHash());
  LogCapture log;
  {
    // The block ends the factory's life before the log is read, since the closing line is written
    // when the factory is destroyed.
    DBFactory factory(DatabaseKind::LevelDB, paths);
    // The constructor leaves the pointer null; create does the opening.
    EXPECT_EQ(factory.blocksDB(), nullptr);
    factory.create();
    EXPECT_TRUE(boost::filesystem::is_directory(paths.blocksPath()));
    EXPECT_TRUE(boost::filesystem::is_directory(paths.extrasPath()));
    ASSERT_NE(dynamic_cast<LevelDB*>(factory.blocksDB()), nullptr);
    ASSERT_NE(dynamic_cast<LevelDB*>(factory.extrasDB()), nullptr);

    factory.blocksDB()->insert("k", "v");
    // The two databases are separate stores: a key put in one is absent from the other.
    EXPECT_FALSE(factory.extrasDB()->exists("k"));
  }
  // The log shows the data directory itself, not the chain directory below it.
  EXPECT_EQ(log.infoLines(),
            (std::vector<std::string>{"Open database, type: LevelDB, path: " + quoted(root),
                                      "Closing blockchain DB"}));
  // The factory closed both databases, so they open again.
  EXPECT_EQ(LevelDB(paths.blocksPath(), LevelDB::defaultReadOptions(),
                    LevelDB::defaultWriteOptions(), LevelDB::defaultDBOptions())
                .lookup("k"),
            "v");
}

TEST(DBFactoryTest, MemoryKindWritesNothingToDisk) {
  test::TempDir dir;
  const path root = dir.path() / "data";
  LogCapture log;
  {
    // This kind is given paths too but leaves them untouched: even the root directory is not
    // created, and the log line names no path.
    DBFactory factory(DatabaseKind::MemoryDB, DatabasePaths(root, genesisHash()));
    factory.create();
    ASSERT_NE(dynamic_cast<MemoryDB*>(factory.blocksDB()), nullptr);
    ASSERT_NE(dynamic_cast<MemoryDB*>(factory.extrasDB()), nullptr);
    factory.blocksDB()->insert("k", "v");
    EXPECT_FALSE(factory.extrasDB()->exists("k"));
  }
  EXPECT_FALSE(boost::filesystem::exists(root));
  EXPECT_EQ(log.infoLines(),
            (std::vector<std::string>{"Open database, type: MemoryDB", "Closing blockchain DB"}));
}

TEST(DBFactoryTest, UnknownKindThrowsAndOpensNothing) {
  test::TempDir dir;
  const path root = dir.path() / "data";
  for (int value : {1, 3, -1}) {
    SCOPED_TRACE(value);
    // The constructor takes the value without complaint; create rejects it, before a directory or
    // either database exists.
    DBFactory factory(static_cast<DatabaseKind>(value), DatabasePaths(root, genesisHash()));
    EXPECT_THROW(factory.create(), dev::db::InvalidDatabaseKind);
    EXPECT_EQ(factory.blocksDB(), nullptr);
    EXPECT_EQ(factory.extrasDB(), nullptr);
  }
  EXPECT_FALSE(boost::filesystem::exists(root));
}

TEST(DBFactoryTest, OpenFailureOfLevelDBLeavesCreate) {
  test::TempDir dir;
  const path root = dir.path() / "data";
  const DatabasePaths paths(root, genesisHash());
  // Another database already holds the blocks directory.
  LevelDB holder(paths.blocksPath(), LevelDB::defaultReadOptions(), LevelDB::defaultWriteOptions(),
                 LevelDB::defaultDBOptions());
  // LevelDB locks its directory, even against a second open in the same process, so create fails
  // on the blocks database.
  DBFactory factory(DatabaseKind::LevelDB, paths);
  try {
    factory.create();
    FAIL() << "no exception";
  } catch (const DatabaseError& e) {
    const std::string* where = boost::get_error_info<dev::exception::errinfo_path>(e);
    ASSERT_NE(where, nullptr);
    // The exception carries the path of the database that failed, not the root.
    EXPECT_EQ(*where, paths.blocksPath().string());
  }
}

}  // namespace
}  // namespace db
}  // namespace dev
