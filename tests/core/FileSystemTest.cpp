// Where the data directory and the key store lie: HOME, then the password
// database, then "/", and the directory set from the command line.
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <dlfcn.h>
#include <pwd.h>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/fileSystem.h"

// This program's password database holds entries longer than the buffer
// size the C library states (glibc: 1024 bytes): a lookup with a smaller
// buffer fails with ERANGE, as it would for a long entry; larger buffers are
// answered by the C library. The data-directory code calls this in its place.
namespace {
constexpr std::size_t kLongEntrySize = 4096;
}  // namespace

extern "C" int getpwuid_r(uid_t uid, passwd* entry, char* buffer, std::size_t size,
                          passwd** result) {
  using Lookup = int (*)(uid_t, passwd*, char*, std::size_t, passwd**);
  static const Lookup real = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getpwuid_r"));
  if (size < kLongEntrySize || real == nullptr) {
    *result = nullptr;
    return ERANGE;
  }
  return real(uid, entry, buffer, size, result);
}

namespace {

namespace fs = boost::filesystem;
using dev::core::getDataDir;
using dev::core::getDefaultDataDir;
using dev::core::getKeystoreDir;
using dev::core::setDataDir;

// Restores HOME and the stored data directory after each test.
class DataDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* home = std::getenv("HOME");
    hadHome = home != nullptr;
    if (hadHome) savedHome = home;
  }
  void TearDown() override {
    if (hadHome)
      setenv("HOME", savedHome.c_str(), 1);
    else
      unsetenv("HOME");
    setDataDir(fs::path());
  }
  static std::string passwordHome() {
    const passwd* entry = getpwuid(getuid());
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
  }

  bool hadHome = false;
  std::string savedHome;
};

TEST_F(DataDirTest, DefaultFollowsHome) {
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(getDataDir("tessivora"), fs::path("/home/u/.tessivora"));
  EXPECT_EQ(getKeystoreDir("tessivora"), fs::path("/home/u/.tessivora/keystore"));
  EXPECT_EQ(getDataDir(""), fs::path("/home/u/.tessivora"));  // empty name: the product word
  EXPECT_EQ(getDefaultDataDir("other"), fs::path("/home/u/.other"));
}

TEST_F(DataDirTest, EmptyOrUnsetHomeFallsBackToThePasswordDatabase) {
  const std::string home = passwordHome();
  ASSERT_FALSE(home.empty()) << "the test user needs a password entry";
  setenv("HOME", "", 1);
  EXPECT_EQ(getDefaultDataDir("tessivora"), fs::path(home) / ".tessivora");
  unsetenv("HOME");
  EXPECT_EQ(getDataDir("tessivora"), fs::path(home) / ".tessivora");
}

TEST_F(DataDirTest, NoHomeAndNoPasswordEntryGivesTheRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become a user without a password entry";
  uid_t stranger = 54321;
  while (getpwuid(stranger) != nullptr) ++stranger;
  EXPECT_EXIT(
      {
        unsetenv("HOME");
        if (setuid(stranger) != 0) std::exit(2);
        std::exit(getDataDir("tessivora") == fs::path("/.tessivora") ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(DataDirTest, TheSetDirectoryServesOnlyTheProductWord) {
  setenv("HOME", "/home/u", 1);
  setDataDir("/srv/chain");
  EXPECT_EQ(getDataDir("tessivora"), fs::path("/srv/chain"));
  EXPECT_EQ(getDataDir(""), fs::path("/srv/chain"));
  EXPECT_EQ(getKeystoreDir("tessivora"), fs::path("/srv/chain/keystore"));
  EXPECT_EQ(getDataDir("other"), fs::path("/home/u/.other"));
  EXPECT_EQ(getDefaultDataDir("tessivora"), fs::path("/home/u/.tessivora"));
  setDataDir(fs::path());  // an empty path means the default again
  EXPECT_EQ(getDataDir("tessivora"), fs::path("/home/u/.tessivora"));
}

}  // namespace
