/*
 * Tests secp256k1 keys behind KeyFace against published constants, and feeds them damaged input
 * that must give false or zero values. Keys built by keyWith sign one fixed digest, and the result
 * goes through verify, which uses the object's own public key, and verifyExternal, which takes the
 * key as an argument. Public keys carry X then Y with the bytes of each reversed, while signatures
 * carry r then s in big-endian order; the helpers and bit positions depend on that layout.
 */
#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/Keystore.h"

namespace {

using dev::crypto::KeyFace;
using dev::utils::bytes;

// secp256k1 group order n and generator G (SEC 2), big-endian hex.
const char kOrder[] = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
const char kGx[] = "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
const char kGy[] = "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8";

// Short hex is taken as a number padded on the left, so "1" means private key one.
std::unique_ptr<KeyFace> keyWith(const std::string& privateHex) {
  std::unique_ptr<KeyFace> key(dev::crypto::newKey());
  key->setPrivateKey(bytes<32>(privateHex));
  return key;
}

// 32 big-endian bytes reversed: a coordinate in the node-id form.
std::string reversedHex(const std::string& hex) {
  std::string out;
  // Takes digit pairs from the end: "0a0b0c" gives "0c0b0a". The index is unsigned, so the loop
  // stops at 2 instead of counting below zero.
  for (std::size_t i = hex.size(); i >= 2; i -= 2) out += hex.substr(i - 2, 2);
  return out;
}

// n - s for a 32-byte big-endian s at `at` (s < n).
void negateModOrder(uint8_t* at) {
  const bytes<32> n(kOrder);
  int borrow = 0;
  for (int i = 31; i >= 0; --i) {
    // Arithmetic in int lets a negative difference show the borrow: the last byte of n, 0x41,
    // minus an s byte of 0xe5 is -164, stored as 92 with a borrow of 1 for the next byte.
    int d = n[static_cast<std::size_t>(i)] - at[i] - borrow;
    borrow = d < 0;
    at[i] = static_cast<uint8_t>(d + (borrow ? 256 : 0));
  }
}

const bytes<32> kDigest("a0dc65ffca799873cbea0ac274015b9526505daaaed385155425f7337704883e");

// Private key one times G is G itself, so the expected value needs no curve arithmetic.
TEST(SKeyTest, PrivateKeyOneGivesTheGeneratorInNodeIdForm) {
  const auto key = keyWith("1");
  EXPECT_EQ(key->getPublicKey().toString(false), reversedHex(kGx) + reversedHex(kGy));
}

TEST(SKeyTest, SignatureIsRfc6979DeterministicAndLowS) {
  // Private key 1 over SHA-256("Satoshi Nakamoto"): the widely published
  // RFC 6979 vector, s in the lower half.
  const auto key = keyWith("1");
  ASSERT_EQ(key->hash(std::string("Satoshi Nakamoto")), kDigest);
  const bytes<64> signature = key->sign(kDigest);
  EXPECT_EQ(signature.toString(false),
            "934b1ea10a4b3c1757e2b0c017d0b6143ce3c9a7e6a4a49860d7a6ab210ee3d8"
            "2442ce9d2b916064108014783e923ec36b49743e2ffa1c4496f01a512aafd9e5");
  EXPECT_EQ(key->sign(kDigest), signature);
  EXPECT_TRUE(key->verify(signature, kDigest));
  EXPECT_TRUE(key->verifyExternal(signature, kDigest, key->getPublicKey()));
}

TEST(SKeyTest, AnyChangedBitIsRefused) {
  const auto key = keyWith("c0ffee");
  const bytes<64> signature = key->sign(kDigest);
  ASSERT_TRUE(key->verifyExternal(signature, kDigest, key->getPublicKey()));
  // bit / 8 picks the byte and bit % 8 the position counted from its lowest bit: 100 is byte 12,
  // mask 0x10.
  for (std::size_t bit : {0u, 7u, 100u, 255u}) {
    bytes<32> digest = kDigest;
    digest[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    EXPECT_FALSE(key->verifyExternal(signature, digest, key->getPublicKey()))
        << "digest bit " << bit;
  }
  // Bits 0 and 255 fall in r, 256 and 511 in s, so the outer bytes of both halves are touched.
  for (std::size_t bit : {0u, 255u, 256u, 511u}) {
    bytes<64> changed = signature;
    changed[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    EXPECT_FALSE(key->verifyExternal(changed, kDigest, key->getPublicKey()))
        << "signature bit " << bit;
    EXPECT_FALSE(key->verify(changed, kDigest)) << "signature bit " << bit;
  }
  for (std::size_t bit : {0u, 300u, 511u}) {
    bytes<64> publicKey = key->getPublicKey();
    publicKey[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    EXPECT_FALSE(key->verifyExternal(signature, kDigest, publicKey)) << "key bit " << bit;
  }
}

TEST(SKeyTest, MalformedSignaturesAreRefusedWithoutAborting) {
  const auto key = keyWith("1");
  const bytes<64> good = key->sign(kDigest);
  bytes<64> highS = good;
  // In plain ECDSA (r, n - s) verifies just as (r, s) does. Refusing the larger s keeps a
  // signature from having a second valid form.
  negateModOrder(highS.data() + 32);
  const std::string n(kOrder), zero(64, '0'), ones(64, 'f');
  const std::string r = good.toString(false).substr(0, 64), s = good.toString(false).substr(64);
  // r and s must each lie in 1 to n - 1. The cases named after one value put that half at 0 or n
  // and leave the other half valid.
  const std::pair<const char*, bytes<64>> cases[] = {
      {"high s", highS},
      {"zero signature", bytes<64>()},
      {"r zero", bytes<64>(zero + s)},
      {"s zero", bytes<64>(r + zero)},
      {"r equals order", bytes<64>(n + s)},
      {"s equals order", bytes<64>(r + n)},
      {"all ones", bytes<64>(ones + ones)},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(key->verify(c.second, kDigest)) << c.first;
    EXPECT_FALSE(key->verifyExternal(c.second, kDigest, key->getPublicKey())) << c.first;
  }
}

TEST(SKeyTest, KeysThatAreNoCurvePointGiveFalse) {
  const auto key = keyWith("1");
  const bytes<64> signature = key->sign(kDigest);
  bytes<64> offCurve = key->getPublicKey();
  // X stays while Y changes by one, and an X on the curve has just two matching Y values.
  offCurve[32] ^= 1;  // lowest byte of Y
  bytes<64> zeroX = key->getPublicKey();
  std::fill(zeroX.data(), zeroX.data() + 32, 0);
  const std::pair<const char*, bytes<64>> cases[] = {
      {"zero key", bytes<64>()},
      {"zero X", zeroX},
      {"off curve", offCurve},
      {"all ones", bytes<64>(std::string(128, 'f'))},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(key->verifyExternal(signature, kDigest, c.second)) << c.first;
    const auto holder = keyWith("1");
    // setPublicKey keeps the value as given, even when it is no curve point; the failure shows up
    // in verify.
    holder->setPublicKey(c.second);
    EXPECT_EQ(holder->getPublicKey(), c.second) << c.first;
    EXPECT_FALSE(holder->verify(signature, kDigest)) << c.first;
  }
}

TEST(SKeyTest, SetPublicKeyVerifiesAgainstThatKey) {
  const auto signer = keyWith("abcdef");
  std::unique_ptr<KeyFace> checker(dev::crypto::newKey());
  checker->setPublicKey(signer->getPublicKey());
  EXPECT_TRUE(checker->getPrivateKey().isZero());
  EXPECT_TRUE(checker->verify(signer->sign(kDigest), kDigest));
}

TEST(SKeyTest, InvalidPrivateKeyGivesZeroPublicKeyAndZeroSignatures) {
  // Zero, n and the largest 32-byte value lie outside 1 to n - 1. Starting from a valid key shows
  // that the old public key is cleared, while the invalid private key can still be read back.
  for (const std::string& hex : {std::string("0"), std::string(kOrder), std::string(64, 'f')}) {
    const auto key = keyWith("1");
    key->setPrivateKey(bytes<32>(hex));
    EXPECT_EQ(key->getPrivateKey(), bytes<32>(hex));
    EXPECT_TRUE(key->getPublicKey().isZero()) << hex;
    const bytes<64> signature = key->sign(kDigest);
    EXPECT_TRUE(signature.isZero()) << hex;
    EXPECT_FALSE(key->verify(signature, kDigest)) << hex;
  }
}

TEST(SKeyTest, RandomInitMakesAWorkingKeyAndKeepsAValidOne) {
  std::unique_ptr<KeyFace> a(dev::crypto::newKey()), b(dev::crypto::newKey());
  EXPECT_TRUE(a->getPublicKey().isZero());
  ASSERT_TRUE(a->randomInit());
  ASSERT_TRUE(b->randomInit());
  EXPECT_FALSE(a->getPrivateKey().isZero());
  EXPECT_NE(a->getPrivateKey(), b->getPrivateKey());
  EXPECT_TRUE(a->verifyExternal(a->sign(kDigest), kDigest, a->getPublicKey()));

  const auto kept = keyWith("1");
  const bytes<64> generator = kept->getPublicKey();
  // randomInit fills an empty key but leaves a valid one alone, and returns true in both cases.
  ASSERT_TRUE(kept->randomInit());
  EXPECT_EQ(kept->getPrivateKey(), bytes<32>("1"));
  EXPECT_EQ(kept->getPublicKey(), generator);
}

TEST(SKeyTest, ConcurrentSigningAndVerifyingAgree) {
  const auto key = keyWith("1234567890abcdef");
  const bytes<64> expected = key->sign(kDigest);
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  // One counter for each thread, so no two threads write the same element, and they are read after
  // the joins. Signing is deterministic, which allows comparing with the signature made
  // beforehand.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        const bytes<64> signature = key->sign(kDigest);
        if (signature != expected || !key->verify(signature, kDigest) ||
            !key->verifyExternal(signature, kDigest, key->getPublicKey()))
          ++failures[static_cast<std::size_t>(t)];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
