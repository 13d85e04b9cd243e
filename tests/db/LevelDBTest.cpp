// What only the on-disk backend does: directories, key order, persistence,
// scan errors and the per-process lock.
#include <cerrno>
#include <cstdint>
#include <signal.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <boost/exception/get_error_info.hpp>
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "db/DatabaseError.h"
#include "db/LevelDB.h"
#include "tests/support/TempDir.h"

namespace dev {
namespace db {
namespace {

std::unique_ptr<LevelDB> open(const boost::filesystem::path& path) {
  return std::make_unique<LevelDB>(path, LevelDB::defaultReadOptions(),
                                   LevelDB::defaultWriteOptions(), LevelDB::defaultDBOptions());
}

std::vector<std::string> keysInScanOrder(const DatabaseFace& db) {
  std::vector<std::string> keys;
  db.forEach([&](std::string key, std::string) {
    keys.push_back(std::move(key));
    return true;
  });
  return keys;
}

TEST(LevelDBTest, OpenCreatesMissingDirectoriesAndAnEmptyDatabase) {
  test::TempDir dir;
  const auto path = dir.path() / "a" / "b";
  auto db = open(path);
  EXPECT_TRUE(boost::filesystem::is_directory(path));
  EXPECT_TRUE(keysInScanOrder(*db).empty());
}

TEST(LevelDBTest, ScanVisitsKeysInByteOrder) {
  test::TempDir dir;
  auto db = open(dir.path());
  for (const char* key : {"i1", "h1a", "LatestHeight", "H00", "LatestIndex"}) db->insert(key, "v");
  EXPECT_EQ(keysInScanOrder(*db),
            (std::vector<std::string>{"H00", "LatestHeight", "LatestIndex", "h1a", "i1"}));
}

TEST(LevelDBTest, DataSurvivesReopen) {
  test::TempDir dir;
  {
    auto db = open(dir.path());
    auto batch = db->createWriteBatch();
    batch->insert("k", "v");
    db->commit(std::move(batch));
  }
  EXPECT_EQ(open(dir.path())->lookup("k"), "v");
}

// A scan cut short by a damaged table file must not look like the end of
// the data.
TEST(LevelDBTest, ScanReportsReadErrorInsteadOfEndingQuietly) {
  // Shorter than a table's footer, so reading the table fails.
  constexpr std::uintmax_t tooShortForATable = 10;
  test::TempDir dir;
  open(dir.path())->insert("k", "v");
  open(dir.path());            // this open turns the log into a table file
  auto db = open(dir.path());  // tables of earlier runs open lazily
  int tables = 0;
  for (const auto& entry : boost::filesystem::directory_iterator(dir.path())) {
    if (entry.path().extension() == ".ldb") {
      boost::filesystem::resize_file(entry.path(), tooShortForATable);
      ++tables;
    }
  }
  ASSERT_EQ(tables, 1);

  int calls = 0;
  try {
    db->forEach([&](std::string, std::string) { return ++calls > 0; });
    FAIL() << "no exception";
  } catch (const DatabaseError& e) {
    const DatabaseStatus* code = boost::get_error_info<errinfo_dbStatusCode>(e);
    EXPECT_NE(code, nullptr) << e.what();
    EXPECT_NE(boost::get_error_info<errinfo_dbStatusString>(e), nullptr) << e.what();
    EXPECT_EQ(boost::get_error_info<dev::exception::errinfo_path>(e), nullptr);
  }
  EXPECT_EQ(calls, 0);
}

// Runs the lock holder on a directory and keeps it running until destroyed.
class LockHolder {
 public:
  explicit LockHolder(const boost::filesystem::path& dir) {
    int toChild[2];
    int fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
    const std::string dirText = dir.string();
    pid = fork();
    if (pid == 0) {
      dup2(toChild[0], STDIN_FILENO);
      dup2(fromChild[1], STDOUT_FILENO);
      close(toChild[1]);
      close(fromChild[0]);
      execl(TESS_DB_LOCK_HOLDER, TESS_DB_LOCK_HOLDER, dirText.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    childStdin = toChild[1];
    childStdout = fromChild[0];
  }
  ~LockHolder() { finish(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // Blocks until the holder has the database open; false if it failed.
  bool waitUntilReady() {
    if (pid <= 0) return false;
    std::string line;
    char c;
    while (line.size() < 6 && read(childStdout, &c, 1) == 1) line.push_back(c);
    return line == "ready\n";
  }

  // Ends the holder (it exits at the end of its input) and gives its wait
  // status; -1 when there is no holder (any more).
  int finish() {
    if (childStdin >= 0) close(childStdin);
    if (childStdout >= 0) close(childStdout);
    childStdin = childStdout = -1;
    int status = -1;
    if (pid > 0) {
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      pid = -1;
    }
    return status;
  }

 private:
  pid_t pid = -1;
  int childStdin = -1;
  int childStdout = -1;
};

TEST(LevelDBTest, SecondProcessCannotOpenALockedDatabase) {
  test::TempDir dir;
  const auto path = dir.path() / "locked";
  LockHolder holder(path);
  ASSERT_TRUE(holder.waitUntilReady());

  try {
    open(path);
    FAIL() << "no exception";
  } catch (const DatabaseError& e) {
    const DatabaseStatus* code = boost::get_error_info<errinfo_dbStatusCode>(e);
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(*code, DatabaseStatus::IOError);
    const std::string* where = boost::get_error_info<dev::exception::errinfo_path>(e);
    ASSERT_NE(where, nullptr);
    EXPECT_EQ(*where, path.string());
    const std::string* text = boost::get_error_info<errinfo_dbStatusString>(e);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->rfind("IO error: ", 0), 0u) << *text;

    // The diagnostic text shows the status as a hex dump and LevelDB's text.
    const std::string diagnostic = e.what();
    EXPECT_NE(diagnostic.find("Throw in function checkStatus\n"), std::string::npos) << diagnostic;
    EXPECT_NE(
        diagnostic.find("Dynamic exception type: boost::wrapexcept<dev::db::DatabaseError>\n"),
        std::string::npos)
        << diagnostic;
    EXPECT_NE(
        diagnostic.find("[dev::db::tag_dbStatusCode*] = [ type: dev::db::DatabaseStatus, size: "
                        "4, dump: 05 00 00 00 ]\n"),
        std::string::npos)
        << diagnostic;
    EXPECT_NE(diagnostic.find("[dev::db::tag_dbStatusString*] = " + *text + "\n"),
              std::string::npos)
        << diagnostic;
    EXPECT_NE(diagnostic.find("[dev::exception::tag_path*] = " + path.string() + "\n"),
              std::string::npos)
        << diagnostic;
  }
  EXPECT_EQ(holder.finish(), 0) << "the holder process failed";
}

}  // namespace
}  // namespace db
}  // namespace dev
