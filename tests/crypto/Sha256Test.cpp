/*
 * Runs the sha256 function and two hash overloads of KeyFace over published messages and compares
 * each result with the known digest, so the three entry points must agree.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "crypto/Keystore.h"
#include "crypto/sha256.h"

namespace {

using dev::utils::bytes;

// FIPS 180-4 example vectors (NIST CSRC examples, SHA-256).
struct Vector {
  std::string message;
  const char* digest;
};

TEST(Sha256Test, MatchesPublishedVectors) {
  // The lengths reach different padding cases: 56 bytes leave no room in a 64-byte block for the
  // padding byte and the 8-byte length, forcing a second block, and 1000000 bytes are exactly
  // 15625 blocks, so the padding gets its own.
  const Vector vectors[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
       "opqrsmn"
       "opqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  const std::unique_ptr<dev::crypto::KeyFace> key(dev::crypto::newKey());
  for (const Vector& v : vectors) {
    const bytes<32> expected(v.digest);
    EXPECT_EQ(dev::crypto::sha256(v.message.data(), v.message.size()), expected) << v.digest;
    EXPECT_EQ(key->hash(v.message), expected) << v.digest;
    EXPECT_EQ(key->hash(v.message.data(), v.message.size()), expected) << v.digest;
  }
}

// A null pointer is accepted when the length is zero, and the digest is that of the empty message.
TEST(Sha256Test, EmptyRangeMayHaveNoData) {
  EXPECT_EQ(dev::crypto::sha256(nullptr, 0),
            bytes<32>("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
}

}  // namespace
