// The command-line parser in-process: defaults, values reaching the globals
// and the data directory, and what a refused or printing command line leaves.
#include <cstdlib>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "core/fileSystem.h"
#include "node/flag.h"

namespace {

namespace fs = boost::filesystem;

// Runs init_flags on the words (argv[0] added), capturing standard output.
int parse(std::vector<std::string> words, std::string* printed = nullptr) {
  words.insert(words.begin(), "tessivora");
  std::vector<char*> argv;
  // The pointers are gathered after the insertion because inserting moves the strings and would
  // leave earlier pointers dangling.
  for (std::string& word : words) argv.push_back(word.data());
  // The closing null is the argv[argc] of the C standard and is not counted: parse({}) passes a
  // count of 1 with two entries.
  argv.push_back(nullptr);
  testing::internal::CaptureStdout();
  int result = 0;
  try {
    result = dev::node::init_flags(static_cast<int>(words.size()), argv.data());
  } catch (...) {
    // The capture has to end on this path too: GoogleTest allows one capture of standard output at
    // a time, so the next parse would abort the run.
    testing::internal::GetCapturedStdout();
    throw;
  }
  const std::string out = testing::internal::GetCapturedStdout();
  if (printed != nullptr) *printed = out;
  return result;
}

class FlagTest : public testing::Test {
 protected:
  void SetUp() override {
    home = fs::temp_directory_path() / fs::unique_path("tess-flag-%%%%-%%%%");
    fs::create_directories(home);
    const char* old = std::getenv("HOME");
    if (old != nullptr) oldHome = old;
    // The default data directory lies under HOME, so each test gets an empty one of its own rather
    // than the user's real one.
    setenv("HOME", home.c_str(), 1);
    dev::utils::setVersion();
  }
  void TearDown() override {
    setenv("HOME", oldHome.c_str(), 1);
    fs::remove_all(home);
  }
  fs::path home;
  std::string oldHome;
};

// The flags are globals that outlive a test, so after another test in the same process these
// checks need a parse that writes the defaults back.
TEST_F(FlagTest, NoArgumentsGiveEveryDefault) {
  ASSERT_EQ(parse({}), dev::node::flagsGoOn);
  EXPECT_EQ(dev::node::tcpPort, 30303);
  EXPECT_EQ(dev::node::udpPort, 30303);
  EXPECT_FALSE(dev::node::http);
  EXPECT_EQ(dev::node::httpAddr, "127.0.0.1");
  EXPECT_EQ(dev::node::httpPort, 8545);
  EXPECT_EQ(dev::node::db, "leveldb");
  EXPECT_FALSE(dev::node::genVote);
  EXPECT_EQ(dev::node::blockTxLimit, 8192u);
  EXPECT_EQ(dev::core::getDataDir("tessivora"), home / ".tessivora");
  EXPECT_FALSE(fs::exists(home / ".tessivora"));  // parsing creates nothing
}

TEST_F(FlagTest, GivenValuesReachTheGlobals) {
  const fs::path dir = home / "data";
  fs::create_directories(dir / "sub");
  // This spells home/data as home/data/sub/../., so the check against fs::canonical(dir) passes
  // only when the option has been resolved; sub has to exist for that.
  const std::string relative = (dir / "sub" / ".." / ".").string();
  ASSERT_EQ(parse({"--tcpPort", "1", "--udpPort=65535", "--http", "--httpAddr", "0.0.0.0",
                   "--httpPort", "9000", "--db", "memorydb", "--genVote", "--blockTxLimit", "0",
                   "--dataDir", relative}),
            dev::node::flagsGoOn);
  EXPECT_EQ(dev::node::tcpPort, 1);
  EXPECT_EQ(dev::node::udpPort, 65535);
  EXPECT_TRUE(dev::node::http);
  EXPECT_EQ(dev::node::httpAddr, "0.0.0.0");
  EXPECT_EQ(dev::node::httpPort, 9000);
  EXPECT_EQ(dev::node::db, "memorydb");
  EXPECT_TRUE(dev::node::genVote);
  EXPECT_EQ(dev::node::blockTxLimit, 0u);
  EXPECT_EQ(dev::core::getDataDir("tessivora"), fs::canonical(dir));
  EXPECT_EQ(dev::core::getKeystoreDir("tessivora"), fs::canonical(dir) / "keystore");
}

TEST_F(FlagTest, SignedAndOutOfRangeNumbersAreRefusedAndChangeNothing) {
  // Both values differ from the defaults 30303 and 8192, so the final checks catch a refused line
  // that resets a flag as well as one that assigns it.
  ASSERT_EQ(parse({"--tcpPort", "4000", "--blockTxLimit", "7"}), dev::node::flagsGoOn);
  // Two limits are overrun by one: 65536 would wrap to 0 in 16 bits and 4294967296 to 0 in 32. The
  // sign alone refuses -0, whose value would fit.
  const std::vector<std::vector<std::string>> refused = {
      {"--tcpPort=-1"},       {"--tcpPort=+1"},
      {"--udpPort", "65536"}, {"--httpPort", "0x10"},
      {"--blockTxLimit=-0"},  {"--blockTxLimit", "4294967296"},
      {"--tcpPort", " 5"},    {"--tcpPort", "99999999999999999999999"},
  };
  for (const auto& words : refused) {
    std::string printed;
    EXPECT_EQ(parse(words, &printed), dev::node::flagsRefused) << words[0];
    EXPECT_EQ(printed, "");
  }
  EXPECT_EQ(dev::node::tcpPort, 4000);
  EXPECT_EQ(dev::node::blockTxLimit, 7u);
}

TEST_F(FlagTest, HelpWinsOverVersionAndVersionEndsWithOneNewline) {
  std::string printed;
  ASSERT_EQ(parse({"-v", "-h"}, &printed), dev::node::flagsPrinted);
  // Searching backwards from position 0 tests for a prefix: the result is 0 or npos.
  EXPECT_EQ(printed.rfind("Options:\n", 0), 0u);
  EXPECT_EQ(printed.find("Tessivora Version"), std::string::npos);
  ASSERT_EQ(parse({"--version"}, &printed), dev::node::flagsPrinted);
  EXPECT_EQ(printed, dev::utils::version + "\n");
}

TEST_F(FlagTest, MissingDataDirectoryThrowsTheFileSystemError) {
  EXPECT_THROW(parse({"--dataDir", (home / "absent").string()}), fs::filesystem_error);
  EXPECT_FALSE(fs::exists(home / "absent"));
}

}  // namespace
