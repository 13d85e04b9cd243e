/*
 * Tests how a private key goes to disk and comes back: what saveToFile() writes and with which
 * permissions, what it does when a write fails, and which texts fileToPrivateKey() accepts. A
 * refused load must leave the key object as it was, so the tests compare both halves of the key
 * before and after. Each test works in its own temporary directory.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "crypto/Keystore.h"
#include "tests/support/TempDir.h"
#include "utils/files.h"

namespace {

namespace fs = boost::filesystem;
using dev::crypto::KeyFace;
using dev::test::fileMode;
using dev::test::TempDir;
using dev::utils::bytes;
using dev::utils::readFile;
using dev::utils::writeFile;

// The group order of secp256k1. A private key must lie between 1 and this value less one, so the
// order itself is the smallest number that is too large.
const char kOrder[] = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
const std::string kKeyHex = "0c28fca386c7a227600b2fe50b7cae11ec86d3bf1fbe471be89827e19d72aa1d";

std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

TEST(KeyFileTest, SaveToFileWritesBareHexAndRestrictsThePrivateKey) {
  TempDir dir;
  // A private key file that existed with wider permissions.
  ASSERT_TRUE(writeFile(dir.path() / "private_key.pem", "old"));
  // The mode given when a file is created has no effect on one that already exists, so saving has
  // to narrow 0644 to 0600 explicitly.
  ASSERT_EQ(::chmod((dir.path() / "private_key.pem").c_str(), 0644), 0);
  std::unique_ptr<KeyFace> key(dev::crypto::newKey());
  key->setPrivateKey(bytes<32>(kKeyHex));
  ASSERT_TRUE(key->saveToFile(dir.path()));
  const std::string privateText = readFile(dir.path() / "private_key.pem");
  const std::string publicText = readFile(dir.path() / "public_key.pem");
  EXPECT_EQ(privateText, kKeyHex);
  // Two hex digits for each of 64 bytes, with no prefix and no newline.
  EXPECT_EQ(publicText.size(), 128u);
  EXPECT_EQ(publicText, key->getPublicKey().toString(false));
  EXPECT_EQ(fileMode(dir.path() / "private_key.pem"), 0600u);
}

TEST(KeyFileTest, SaveToFileStopsAfterAFailedPrivateKeyWrite) {
  TempDir dir;
  std::unique_ptr<KeyFace> key(dev::crypto::newKey());
  key->setPrivateKey(bytes<32>(kKeyHex));
  // The directory is never created, so opening the first file in it fails.
  const fs::path missing = dir.path() / "missing";
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(key->saveToFile(missing));
  const std::string log = ::testing::internal::GetCapturedStderr();
  const std::string line =
      "Unable to open file: \"" + (missing / "private_key.pem").string() + "\"";
  EXPECT_NE(log.find(line), std::string::npos) << log;
  // The public key would fail in the same directory and log its own line; its absence shows that
  // saving ended at the private key.
  EXPECT_EQ(log.find("public_key.pem"), std::string::npos) << log;
}

struct LoadCase {
  const char* name;
  std::string content;
  bool loads;
};

TEST(KeyFileTest, FileToPrivateKeyAcceptsOnlyWellFormedValidKeys) {
  // One prefix and one final newline are tolerated, nothing else. The 63-digit text drops just a
  // leading zero, so the number is the same and its length alone rules it out. With two prefixes,
  // 64 characters remain once the first is taken off, so the length fits and the second "x" must
  // be caught as a non-hex digit.
  const LoadCase cases[] = {
      {"bare lowercase", kKeyHex, true},
      {"0x and upper case", "0x" + upper(kKeyHex), true},
      {"0X prefix", "0X" + kKeyHex, true},
      {"trailing newline", kKeyHex + "\n", true},
      {"0x and newline", "0x" + kKeyHex + "\n", true},
      {"empty", "", false},
      {"only newline", "\n", false},
      {"63 digits", kKeyHex.substr(1), false},
      {"65 digits", kKeyHex + "0", false},
      {"leading blank", " " + kKeyHex, false},
      {"two newlines", kKeyHex + "\n\n", false},
      {"carriage return", kKeyHex + "\r\n", false},
      {"non-hex digit", "g" + kKeyHex.substr(1), false},
      {"two prefixes", "0x0x" + kKeyHex.substr(2), false},
      {"zero key", std::string(64, '0'), false},
      {"group order", kOrder, false},
      {"all ones", std::string(64, 'f'), false},
  };
  TempDir dir;
  const fs::path file = dir.path() / "private_key.pem";
  for (const LoadCase& c : cases) {
    ASSERT_TRUE(writeFile(file, c.content));
    std::unique_ptr<KeyFace> key(dev::crypto::newKey());
    // A known key is set first, so that a refused load can be told from one that cleared or half
    // replaced the key.
    key->setPrivateKey(bytes<32>("1"));
    const bytes<64> before = key->getPublicKey();
    EXPECT_EQ(key->fileToPrivateKey(file), c.loads) << c.name;
    if (c.loads) {
      EXPECT_EQ(key->getPrivateKey(), bytes<32>(kKeyHex)) << c.name;
      // The public key has to change along with the private one; a load that left the old one
      // would give a pair that does not match.
      EXPECT_NE(key->getPublicKey(), before) << c.name;
      EXPECT_FALSE(key->getPublicKey().isZero()) << c.name;
    } else {
      EXPECT_EQ(key->getPrivateKey(), bytes<32>("1")) << c.name;
      EXPECT_EQ(key->getPublicKey(), before) << c.name;
    }
  }
}

TEST(KeyFileTest, FileToPrivateKeyOnMissingFileLeavesKeysZero) {
  TempDir dir;
  std::unique_ptr<KeyFace> key(dev::crypto::newKey());
  // Nothing was set on this key, so both halves are zero before the two failed loads and must stay
  // so.
  EXPECT_FALSE(key->fileToPrivateKey(dir.path() / "private_key.pem"));
  EXPECT_FALSE(key->fileToPrivateKey(dir.path()));  // a directory
  EXPECT_TRUE(key->getPrivateKey().isZero());
  EXPECT_TRUE(key->getPublicKey().isZero());
}

TEST(KeyFileTest, SavedKeyLoadsBackIdentically) {
  TempDir dir;
  std::unique_ptr<KeyFace> original(dev::crypto::newKey());
  ASSERT_TRUE(original->randomInit());
  ASSERT_TRUE(original->saveToFile(dir.path()));
  std::unique_ptr<KeyFace> loaded(dev::crypto::newKey());
  ASSERT_TRUE(loaded->fileToPrivateKey(dir.path() / "private_key.pem"));
  EXPECT_EQ(loaded->getPrivateKey(), original->getPrivateKey());
  // Only the private key file is read, so an equal public key shows that loading derives it again.
  EXPECT_EQ(loaded->getPublicKey(), original->getPublicKey());
}

}  // namespace
