/*
 * Runs makeDir, readFile and writeFile against a real file system, with a new scratch directory
 * for each test that is removed again afterwards. Failures are judged by the returned bool and by
 * the text captured from stderr. Where both are tested, the plain and the owner-only form of
 * writeFile go through the same steps. The remaining tests pin down where they differ:
 * permissions, symlinks and what is left in the directory.
 */
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "utils/files.h"

namespace {

namespace fs = boost::filesystem;
using dev::utils::makeDir;
using dev::utils::readFile;
using dev::utils::writeFile;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each % becomes a random hex digit, so test processes running side by side get different
    // directories.
    dir = fs::temp_directory_path() / fs::unique_path("tess-files-%%%%-%%%%-%%%%");
    // create_directory returns false for a directory that already exists, so a name clash stops
    // the test before its body runs.
    ASSERT_TRUE(fs::create_directory(dir));
  }
  void TearDown() override { fs::remove_all(dir); }

  // lstat does not follow a symlink, so a link would show its own mode and not that of its target.
  // The mask drops the file type bits: 0100600 becomes 0600.
  static mode_t modeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }
  // Directory iteration has no defined order. Callers compare against a single name; sort the
  // result before expecting several.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
  }
  static std::string quoted(const fs::path& p) { return "\"" + p.string() + "\""; }

  fs::path dir;
};

TEST_F(FilesTest, MakeDirAcceptsExistingAndCreatesChains) {
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(makeDir(dir));
  // An existing directory counts as success, so nothing may be logged either.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  const fs::path chain = dir / "a" / "b" / "c";
  EXPECT_TRUE(makeDir(chain));
  EXPECT_TRUE(fs::is_directory(chain));
}

TEST_F(FilesTest, MakeDirFailsWhenAFileIsInTheWay) {
  const fs::path file = dir / "plain";
  ASSERT_TRUE(writeFile(file, "x"));
  // Two obstacles: the target itself is a file, or one of its parents is.
  for (const fs::path& target : {file, file / "below"}) {
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(makeDir(target)) << target;
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Create directory " + quoted(target) + " failed, error: "),
              std::string::npos)
        << log;
  }
  EXPECT_EQ(readFile(file), "x");
}

// All three cases return the same empty string, so a caller cannot tell them apart by the result.
TEST_F(FilesTest, ReadFileGivesEmptyTextForMissingEmptyOrDirectory) {
  const fs::path empty = dir / "empty";
  ASSERT_TRUE(writeFile(empty, ""));
  EXPECT_EQ(readFile(empty), "");
  EXPECT_EQ(readFile(dir / "missing"), "");
  EXPECT_EQ(readFile(dir), "");
}

TEST_F(FilesTest, WriteFileReplacesContentByteForByte) {
  for (bool ownerOnly : {false, true}) {
    const fs::path file = dir / (ownerOnly ? "owner" : "plain");
    // The first content is far longer than the second, so a write that did not truncate would
    // leave a tail of x behind.
    ASSERT_TRUE(writeFile(file, std::string(1000, 'x'), ownerOnly));
    // The explicit length 7 is needed because the literal holds a NUL, where the constructor
    // without a length would stop.
    const std::string binary("a\0b\nc\r\n", 7);
    ASSERT_TRUE(writeFile(file, binary, ownerOnly));
    EXPECT_EQ(readFile(file), binary) << "ownerOnly " << ownerOnly;
  }
}

TEST_F(FilesTest, WriteFileInMissingDirectoryLogsAndFails) {
  for (bool ownerOnly : {false, true}) {
    const fs::path file = dir / "missing" / "f.pem";
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(writeFile(file, "content", ownerOnly));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Unable to open file: " + quoted(file)), std::string::npos) << log;
    // The failed write must not create the parent directory as a side effect.
    EXPECT_FALSE(fs::exists(dir / "missing"));
  }
}

TEST_F(FilesTest, WriteFileReportsAFailedWrite) {
  // /dev/full opens for writing but refuses every byte.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(writeFile("/dev/full", "content"));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Unable to write file: \"/dev/full\""),
            std::string::npos);
}

TEST_F(FilesTest, OwnerOnlyRestrictsNewAndExistingFiles) {
  const fs::path fresh = dir / "fresh";
  ASSERT_TRUE(writeFile(fresh, "secret", true));
  EXPECT_EQ(modeOf(fresh), 0600u);

  const fs::path wide = dir / "wide";
  ASSERT_TRUE(writeFile(wide, "old content, longer"));
  // Set explicitly because the mode of a newly created file depends on the umask of the process.
  ASSERT_EQ(::chmod(wide.c_str(), 0644), 0);
  ASSERT_TRUE(writeFile(wide, "secret", true));
  EXPECT_EQ(modeOf(wide), 0600u);
  EXPECT_EQ(readFile(wide), "secret");
}

TEST_F(FilesTest, PlainWriteKeepsExistingPermissions) {
  const fs::path file = dir / "kept";
  ASSERT_TRUE(writeFile(file, "a"));
  // Under the common umask 022 a newly created file gets 0644, so 0640 shows that the old file's
  // mode survived.
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  ASSERT_TRUE(writeFile(file, "b"));
  EXPECT_EQ(modeOf(file), 0640u);
}

TEST_F(FilesTest, OwnerOnlyReplacesAtomicallyLeavingNoTemporaryFile) {
  const fs::path file = dir / "private_key.pem";
  ASSERT_TRUE(writeFile(file, "first", true));
  ASSERT_TRUE(writeFile(file, "second", true));
  EXPECT_EQ(readFile(file), "second");
  // A temporary file left behind by either write would appear here as a second name.
  EXPECT_EQ(entries(), std::vector<std::string>{"private_key.pem"});
}

TEST_F(FilesTest, OwnerOnlyReplacesASymlinkInsteadOfWritingThroughIt) {
  const fs::path victim = dir / "victim";
  ASSERT_TRUE(writeFile(victim, "untouched"));
  const fs::path link = dir / "private_key.pem";
  fs::create_symlink(victim, link);
  ASSERT_TRUE(writeFile(link, "secret", true));
  // Writing through the link would have changed this file and left the link in place.
  EXPECT_EQ(readFile(victim), "untouched");
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(readFile(link), "secret");
  EXPECT_EQ(modeOf(link), 0600u);
}

TEST_F(FilesTest, OwnerOnlyOverADirectoryFailsAndCleansUp) {
  const fs::path target = dir / "taken";
  ASSERT_TRUE(fs::create_directory(target));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(writeFile(target, "secret", true));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Unable to open file: " + quoted(target)),
            std::string::npos);
  // The directory is still there, and no temporary file stands beside it.
  EXPECT_EQ(entries(), std::vector<std::string>{"taken"});
}

}  // namespace
