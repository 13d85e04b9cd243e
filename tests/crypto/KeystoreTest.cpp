/*
 * Checks what the Keystore constructor does with a key object and a directory: a valid private key
 * file is loaded, a missing one leads to a generated key that is saved if possible, and a bad one
 * throws InvalidKeyFile. The tests then inspect saved(), the key and the files on disk. A table of
 * directory states covers the main outcomes, while logging, permissions, a second start and an
 * empty path have tests of their own. The permission test runs in a forked child, because root
 * ignores permission bits.
 */
#include <functional>
#include <grp.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/get_error_info.hpp>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "crypto/Keystore.h"
#include "tests/support/TempDir.h"
#include "utils/files.h"

namespace {

namespace fs = boost::filesystem;
using dev::crypto::InvalidKeyFile;
using dev::crypto::KeyFace;
using dev::crypto::Keystore;
using dev::test::fileMode;
using dev::test::TempDir;
using dev::utils::bytes;
using dev::utils::readFile;
using dev::utils::writeFile;

const std::string kKeyHex = "0c28fca386c7a227600b2fe50b7cae11ec86d3bf1fbe471be89827e19d72aa1d";

// The inode tells a file that was replaced under the same name from the original, even when the
// text is equal. Gives 0 when stat fails.
ino_t inodeOf(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The unprivileged user and group a root child process switches to.
constexpr uid_t kNobody = 65534;
// The exit status of a child that could not give up root's privileges.
constexpr int kCannotDrop = 77;

// Runs `body` in a child process for which file permissions hold: as root
// it first becomes kNobody, since root writes through any permission bits.
// Returns the child's exit status (-1 when it did not exit normally) and
// what it wrote to standard error.
std::pair<int, std::string> runUnprivileged(const std::function<int()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return {-1, "pipe failed"};
  const pid_t pid = ::fork();
  if (pid < 0) return {-1, "fork failed"};
  // The child leaves through _exit on both paths, so it does not run the parent's exit handlers or
  // flush copied stdio buffers a second time.
  if (pid == 0) {
    ::close(fds[0]);
    ::dup2(fds[1], STDERR_FILENO);
    // The order matters: once setuid succeeds the process may no longer change its groups, so the
    // supplementary groups and the group id go first. The condition stops at the first failing
    // call.
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
      ::_exit(kCannotDrop);
    ::_exit(body());
  }
  ::close(fds[1]);
  // The pipe is drained before waitpid, since a child that writes more than the pipe holds would
  // block while the parent waits for it. End of file arrives only because the parent has closed
  // its own write end.
  std::string output;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
    output.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return {-1, output};
  // A child killed by a signal has no exit status and is reported as -1, which lies outside the 0
  // to 255 that WEXITSTATUS gives.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// What the constructor is expected to do. Refused stands for a thrown InvalidKeyFile,
// GeneratedUnsaved for a working key that exists in memory but was not written.
enum class Outcome { Generated, Loaded, Refused, GeneratedUnsaved };

struct StoreCase {
  const char* name;
  // Prepares the data inside `root` and returns the keystore directory.
  std::function<fs::path(const fs::path& root)> prepare;
  Outcome outcome;
};

fs::path withPrivateKey(const fs::path& root, const std::string& content) {
  EXPECT_TRUE(writeFile(root / "private_key.pem", content));
  return root;
}

TEST(KeystoreTest, LoadsGeneratesOrRefusesByThePrivateKeyFile) {
  const StoreCase cases[] = {
      {"empty directory", [](const fs::path& root) { return root; }, Outcome::Generated},
      {"only a public key file",
       [](const fs::path& root) {
         // This stale text must be replaced: the Generated branch compares the file with the new
         // key's public half.
         EXPECT_TRUE(writeFile(root / "public_key.pem", std::string(128, 'a')));
         return root;
       },
       Outcome::Generated},
      {"valid key with 0x and newline",
       [](const fs::path& root) { return withPrivateKey(root, "0x" + kKeyHex + "\n"); },
       Outcome::Loaded},
      {"damaged key",
       [](const fs::path& root) { return withPrivateKey(root, kKeyHex.substr(0, 40) + "??"); },
       Outcome::Refused},
      {"zero key", [](const fs::path& root) { return withPrivateKey(root, std::string(64, '0')); },
       Outcome::Refused},
      {"empty key file", [](const fs::path& root) { return withPrivateKey(root, ""); },
       Outcome::Refused},
      {"key file is a directory",
       [](const fs::path& root) {
         // A directory under this name counts as a present but bad key file, so the key is refused
         // instead of generated.
         fs::create_directory(root / "private_key.pem");
         return root;
       },
       Outcome::Refused},
      // Cannot be created even by root: the keystore path runs through a regular file.
      {"path through a regular file",
       [](const fs::path& root) {
         EXPECT_TRUE(writeFile(root / "plain", "x"));
         return root / "plain" / "keystore";
       },
       Outcome::GeneratedUnsaved},
  };
  for (const StoreCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const fs::path dir = c.prepare(root.path());
    const fs::path privateFile = dir / "private_key.pem";
    // Taken before the constructor runs, as the reference for the branches that expect an
    // unchanged file.
    const std::string before = readFile(privateFile);
    std::unique_ptr<KeyFace> key(dev::crypto::newKey());
    ::testing::internal::CaptureStderr();
    try {
      // Throws in the Refused cases. The captured standard error is released both after this line
      // and in the handler, since a new capture may not start while one is active.
      const Keystore store(key.get(), dir);
      ::testing::internal::GetCapturedStderr();
      ASSERT_NE(c.outcome, Outcome::Refused) << "no InvalidKeyFile";
      EXPECT_FALSE(key->getPublicKey().isZero());
      EXPECT_TRUE(key->verify(key->sign(key->hash(std::string("x"))), key->hash(std::string("x"))));
      switch (c.outcome) {
        case Outcome::Generated:
          EXPECT_TRUE(store.saved());
          // The file holds the bare hex digits, without 0x or a newline, and its mode gives access
          // to the owner alone.
          EXPECT_EQ(readFile(privateFile), key->getPrivateKey().toString(false));
          EXPECT_EQ(fileMode(privateFile), 0600u);
          EXPECT_EQ(readFile(dir / "public_key.pem"), key->getPublicKey().toString(false));
          break;
        case Outcome::Loaded:
          EXPECT_TRUE(store.saved());
          // The 0x prefix and the trailing newline in the file are ignored: the key equals the
          // plain 64 digits.
          EXPECT_EQ(key->getPrivateKey(), bytes<32>(kKeyHex));
          EXPECT_EQ(readFile(privateFile), before);  // never rewritten
          // Loading does not create a missing public key file.
          EXPECT_FALSE(fs::exists(dir / "public_key.pem"));
          break;
        case Outcome::GeneratedUnsaved:
          EXPECT_FALSE(store.saved());
          break;
        case Outcome::Refused:
          break;
      }
    } catch (const InvalidKeyFile& e) {
      ::testing::internal::GetCapturedStderr();
      ASSERT_EQ(c.outcome, Outcome::Refused) << boost::diagnostic_information(e);
      const std::string* path = boost::get_error_info<dev::exception::errinfo_path>(e);
      ASSERT_NE(path, nullptr);
      EXPECT_EQ(*path, privateFile.string());
      EXPECT_NE(std::string(e.what()).find("Throw in function loadKey\n"), std::string::npos)
          << e.what();
      EXPECT_NE(boost::get_error_info<dev::exception::errinfo_comment>(e), nullptr);
      EXPECT_TRUE(key->getPublicKey().isZero());  // the node never runs with such a key
      if (fs::is_regular_file(privateFile)) {
        EXPECT_EQ(readFile(privateFile), before);  // untouched
      }
      EXPECT_FALSE(fs::exists(dir / "public_key.pem"));
    }
  }
}

TEST(KeystoreTest, UnsavedKeyIsReportedAndLogged) {
  TempDir root;
  ASSERT_TRUE(writeFile(root.path() / "plain", "x"));
  const fs::path dir = root.path() / "plain" / "keystore";
  std::unique_ptr<KeyFace> key(dev::crypto::newKey());
  ::testing::internal::CaptureStderr();
  const Keystore store(key.get(), dir);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(store.saved());
  EXPECT_NE(log.find("Unable to open file: \"" + (dir / "private_key.pem").string() + "\""),
            std::string::npos)
      << log;
}

// A keystore directory that exists but may not be written: permission
// denied. The node still gets a usable key; it is reported unsaved.
TEST(KeystoreTest, UnwritableDirectoryLeavesTheKeyUnsaved) {
  TempDir root;
  const fs::path dir = root.path() / "keystore";
  ASSERT_TRUE(fs::create_directory(dir));
  // chmod sets the modes regardless of the umask. 0755 lets the other user pass through the
  // parent, and 0555 lets it enter and list the keystore directory but not create files in it.
  ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
  // The child reports through its exit status and standard error, because gtest assertions made
  // there would not reach the parent's results.
  const auto [status, log] = runUnprivileged([&dir] {
    std::unique_ptr<KeyFace> key(dev::crypto::newKey());
    const Keystore store(key.get(), dir);
    const bool usable =
        !key->getPublicKey().isZero() &&
        key->verify(key->sign(key->hash(std::string("x"))), key->hash(std::string("x")));
    return !store.saved() && usable ? 0 : 1;
  });
  if (status == kCannotDrop)
    GTEST_SKIP() << "running as root and unable to switch to user " << kNobody;
  EXPECT_EQ(status, 0) << log;
  EXPECT_NE(log.find("Unable to open file: \"" + (dir / "private_key.pem").string() + "\""),
            std::string::npos)
      << log;
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST(KeystoreTest, SecondStartLoadsTheSameKeyWithoutRewriting) {
  TempDir dir;
  std::unique_ptr<KeyFace> first(dev::crypto::newKey());
  const Keystore firstStore(first.get(), dir.path());
  ASSERT_TRUE(firstStore.saved());
  // The inodes catch a file that was replaced, and the text catches one rewritten in place with
  // other content.
  const ino_t privateInode = inodeOf(dir.path() / "private_key.pem");
  const ino_t publicInode = inodeOf(dir.path() / "public_key.pem");
  const std::string publicText = readFile(dir.path() / "public_key.pem");

  std::unique_ptr<KeyFace> second(dev::crypto::newKey());
  const Keystore secondStore(second.get(), dir.path());
  EXPECT_TRUE(secondStore.saved());
  EXPECT_EQ(second->getPublicKey(), first->getPublicKey());
  EXPECT_EQ(inodeOf(dir.path() / "private_key.pem"), privateInode);
  EXPECT_EQ(inodeOf(dir.path() / "public_key.pem"), publicInode);
  EXPECT_EQ(readFile(dir.path() / "public_key.pem"), publicText);
}

// With no directory there is nothing to load or save, and the constructor does not generate a key
// either: loadKey returns false and both halves stay zero.
TEST(KeystoreTest, EmptyDirectoryPathLeavesTheKeyEmpty) {
  std::unique_ptr<KeyFace> key(dev::crypto::newKey());
  const Keystore store(key.get(), fs::path());
  EXPECT_FALSE(store.saved());
  EXPECT_FALSE(store.loadKey());
  EXPECT_TRUE(key->getPrivateKey().isZero());
  EXPECT_TRUE(key->getPublicKey().isZero());
}

}  // namespace
