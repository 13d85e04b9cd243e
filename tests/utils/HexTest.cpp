/*
 * Checks the fixed-size bytes values and the conversions between raw bytes, integers and hex text.
 * Most tests walk a table of inputs and expected results, chosen at the edges: no digits, bad
 * digits, odd lengths, overflow. The readers differ in strictness, which the tables record: bytes
 * and hexToUint64 accept malformed text, while secondTimestampHexStrToUint64 throws for some of
 * it. The hash tests cover a known vector, values that simple mixing would confuse, and the spread
 * over the buckets of a real set.
 */
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "utils/bytes.h"
#include "utils/hex.h"
#include "utils/timestamp.h"

namespace {

using dev::utils::bytes;

// Counts hex digits, not bytes: a whole bytes<32> of zero is zeros(64).
std::string zeros(std::size_t n) {
  return std::string(n, '0');
}
std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

struct BytesCase {
  std::string text;
  std::string expected;  // toString(false) of the bytes<32> read from text
};

// Short text fills the value from its end: "abc" becomes "0abc", so the last two bytes are 0x0a
// and 0xbc and the other 30 are zero. Text that is too long keeps its first 64 digits instead.
TEST(BytesFromHexTest, ReadsTextAsRightAlignedNumberNeverFailing) {
  const BytesCase cases[] = {
      {"", zeros(64)},
      {"0x", zeros(64)},
      {"0xAB", zeros(62) + "ab"},
      {"ab", zeros(62) + "ab"},
      {"0x1", zeros(62) + "01"},
      {"abc", zeros(60) + "0abc"},                         // odd length padded at the front
      {repeat("11", 32) + "ff", repeat("11", 32)},         // 66 digits: the last two ignored
      {"zz" + repeat("12", 31), "00" + repeat("12", 31)},  // non-digit pair gives 0
      {"7z" + zeros(62), "07" + zeros(62)},                // strtol stops at the bad digit
      {" f" + zeros(62), "0f" + zeros(62)},                // leading blank accepted
      {"-1" + zeros(62), "ff" + zeros(62)},                // a sign, low 8 bits kept
      {"0X0x12", zeros(60) + "0012"},                      // only one prefix removed
      {"0x" + repeat("AbCd", 16), repeat("abcd", 16)},
  };
  for (const BytesCase& c : cases) {
    EXPECT_EQ(bytes<32>(c.text).toString(false), c.expected) << "text: '" << c.text << "'";
  }
}

TEST(BytesFromHexTest, UpperAndLowerCaseTextsGiveEqualValues) {
  EXPECT_EQ(bytes<32>("0xAB"), bytes<32>("ab"));
  EXPECT_EQ(bytes<64>("0XFFEE"), bytes<64>("ffee"));
}

TEST(BytesTest, DefaultIsZeroAndTextHasFixedLength) {
  const bytes<32> zero;
  EXPECT_TRUE(zero.isZero());
  EXPECT_EQ(zero.toString(true), "0x" + zeros(64));
  bytes<64> wide;
  wide[0] = 0x01;
  wide[63] = 0xfe;
  EXPECT_EQ(wide.toString(false).size(), 128u);
  EXPECT_EQ(wide.toString(true).size(), 130u);
  // Index 0 is printed first and index 63 last, which makes byte 0 the most significant: 2 + 124 +
  // 2 digits.
  EXPECT_EQ(wide.toString(false), "01" + zeros(124) + "fe");
  EXPECT_EQ(bytes<64>(wide.toString(true)), wide);
}

TEST(BytesTest, OrdersByFirstDifferingByteAsUnsigned) {
  bytes<64> a, b;
  a[63] = 1;
  b[63] = 2;
  EXPECT_TRUE(a < b);
  EXPECT_FALSE(b < a);
  // low is 01 ff ff ... and high is 80 00 00 ..., so the first byte must decide against all later
  // ones. Compared as signed char, 0x80 would be -128 and the order would flip.
  bytes<64> low, high;
  low[0] = 0x01;
  for (std::size_t i = 1; i < 64; ++i) low[i] = 0xff;
  high[0] = 0x80;
  EXPECT_TRUE(low < high);
  EXPECT_FALSE(high < low);
  // Ordered containers and std::sort require that no value is less than itself.
  EXPECT_FALSE(a < a);
  EXPECT_NE(a, b);
}

TEST(BytesTest, RawFormRoundTrips) {
  // The value starts with a zero byte, so raw text handled as a C string would end at once. Its
  // length must come from size().
  const bytes<32> value("0x" + repeat("00ff", 16));
  const std::string raw = value.toRaw();
  ASSERT_EQ(raw.size(), 32u);
  EXPECT_EQ(bytes<32>::fromRaw(raw.data()), value);
}

TEST(BytesTest, HashIsSipHashOfTheRawBytes) {
  // The reference vector of 32 bytes 00 .. 1f under the key 00 .. 0f.
  bytes<32> value;
  for (std::size_t i = 0; i < 32; ++i) value[i] = static_cast<uint8_t>(i);
  // The key bytes 00 .. 0f as two little-endian words: 00 .. 07 read as 0x0706050403020100.
  const dev::utils::detail::HashKey key{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
  EXPECT_EQ(dev::utils::detail::sipHash32(key, value.data()), 0x7127512f72f27cceULL);
  // One value, however it was read, has one hash.
  const dev::utils::h256_hash hash;
  EXPECT_EQ(hash(bytes<32>("0x1234")), hash(bytes<32>("1234")));
  EXPECT_EQ(hash(bytes<32>::fromRaw(value.toRaw().data())), hash(value));
}

// Words of a 32-byte value, first byte of each first in memory.
bytes<32> fromWords(uint64_t w0, uint64_t w1, uint64_t w2, uint64_t w3) {
  // The words are taken as they lie in memory. On a little-endian machine w3 = 1 therefore sets
  // byte 24, not byte 31.
  const uint64_t words[4] = {w0, w1, w2, w3};
  return bytes<32>::fromRaw(words);
}

TEST(BytesTest, HashTellsApartValuesThatAFoldOfTheWordsConfuses) {
  // d cancels out in the rows below: (a ^ d) ^ (b ^ d) equals a ^ b, and (a + d) + (b - d) equals
  // a + b.
  const uint64_t a = 0x0123456789abcdefULL, b = 0xfedcba9876543210ULL, d = 0x8000000000000001ULL;
  const bytes<32> values[] = {
      fromWords(a, b, 0, 0),         fromWords(b, a, 0, 0),  // words swapped
      fromWords(0, 0, a, b),                                 // moved
      fromWords(a ^ d, b ^ d, 0, 0),                         // the same exclusive or
      fromWords(a + d, b - d, 0, 0),                         // the same sum
      fromWords(a, b, d, d),                                 // an equal pair added
      fromWords(a, b, 0, 1),                                 // the last bit only
  };
  std::set<std::size_t> hashes;
  for (const auto& value : values) hashes.insert(dev::utils::h256_hash()(value));
  EXPECT_EQ(hashes.size(), std::size(values));
}

TEST(BytesTest, HashSpreadsValuesThatDifferInOneWordOverTheBuckets) {
  // Counters in each word in turn: a hash that ignored a word would pile
  // them into a few buckets.
  std::unordered_set<bytes<32>, dev::utils::h256_hash> set;
  // Starts at 1 because 0 would give the same all-zero value in all four positions, and the set
  // would hold fewer than 4096.
  for (uint64_t i = 1; i <= 1024; ++i)
    for (const auto& value : {fromWords(i, 0, 0, 0), fromWords(0, i, 0, 0), fromWords(0, 0, i, 0),
                              fromWords(0, 0, 0, i)})
      set.insert(value);
  ASSERT_EQ(set.size(), 4096u);
  // With the default maximum load factor of 1 the set has at least as many buckets as values, so
  // the average is at most one per bucket.
  std::size_t fullest = 0;
  for (std::size_t bucket = 0; bucket < set.bucket_count(); ++bucket)
    fullest = std::max(fullest, set.bucket_size(bucket));
  // Random hashes put at most about 8 of 4096 values into one bucket.
  EXPECT_LE(fullest, 16u);
}

// Lowercasing comes first, so "0X" is recognised as well: "0XABC" turns into "0xabc" and then
// "abc". The text is lowercased even where no prefix is found.
TEST(RemoveHexPrefixTest, LowercasesThenRemovesOnePrefix) {
  const std::pair<std::string, std::string> cases[] = {
      {"0x", ""},
      {"x12", "x12"},
      {"0XABC", "abc"},
      {"Hello", "hello"},
      {"0x0x12", "0x12"},
      {"0X12", "12"},
      {"", ""},
      {"12", "12"},
      {"\xC3\x84Z", "\xC3\x84z"},  // bytes outside ASCII unchanged
  };
  for (const auto& c : cases) EXPECT_EQ(dev::utils::removeHexPrefix(c.first), c.second) << c.first;
}

TEST(ToHexDigitTest, GivesLowercaseDigitOrNul) {
  const std::pair<unsigned, char> cases[] = {
      {0, '0'},  {9, '9'},   {10, 'a'},
      {15, 'f'}, {16, '\0'}, {std::numeric_limits<unsigned>::max(), '\0'}};
  for (const auto& c : cases) EXPECT_EQ(dev::utils::toHexDigit(c.first), c.second) << c.first;
}

// Every byte value, at every offset within and past the 16-byte pieces the
// writer may take at once, and nothing written beyond the digits.
TEST(WriteHexDigitsTest, WritesTwoLowercaseDigitsPerByteFirstByteFirst) {
  // 296 bytes are just enough for the largest size, 295, at offset 1.
  std::vector<uint8_t> data(256 + 40);
  // As 7 is odd, the first 256 entries take every byte value once. From there i / 256 adds 1, so
  // the tail does not repeat the start: entry 0 is 0, entry 256 is 1.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 256);
  for (const std::size_t size : {0, 1, 15, 16, 17, 31, 32, 33, 64, 256, 295}) {
    for (const std::size_t offset : {0, 1}) {
      SCOPED_TRACE(std::to_string(size) + " bytes at offset " + std::to_string(offset));
      std::string expected;
      for (std::size_t i = 0; i < size; ++i) {
        // The expected text is built one half-byte at a time, high half first: 0x2f gives '2',
        // then 'f'.
        expected += dev::utils::toHexDigit(data[offset + i] >> 4);
        expected += dev::utils::toHexDigit(data[offset + i] & 0x0f);
      }
      // The extra '#' is a guard that must survive. It also keeps &out[0] a real character when
      // size is 0.
      std::string out(2 * size + 1, '#');
      dev::utils::writeHexDigits(data.data() + offset, size, &out[0]);
      EXPECT_EQ(out, expected + "#");
    }
  }
}

TEST(Uint64ToHexTest, WritesLowercaseWithoutLeadingZeros) {
  struct Case {
    uint64_t value;
    bool prefix;
    std::string text;
  };
  const Case cases[] = {{0, false, "0"},
                        {0, true, "0x0"},
                        {255, true, "0xff"},
                        {4096, false, "1000"},
                        {std::numeric_limits<uint64_t>::max(), false, "ffffffffffffffff"}};
  for (const Case& c : cases)
    EXPECT_EQ(dev::utils::uint64ToHex(c.value, c.prefix), c.text) << c.value;
}

// Reading stops at the first bad character and keeps what came before: "12zz" gives 0x12. No digit
// at all gives 0, so 0 does not prove that the text was valid.
TEST(HexToUint64Test, ReadsFormattedHexInput) {
  const std::pair<std::string, uint64_t> cases[] = {
      {"ff", 255},
      {"0xFF", 255},
      {" ff", 255},
      {"", 0},
      {"zz", 0},
      {"0x", 0},
      {"12zz", 0x12},
      {"ffffffffffffffff", std::numeric_limits<uint64_t>::max()},
      {"1" + std::string(16, 'f'), std::numeric_limits<uint64_t>::max()},  // overflow saturates
  };
  for (const auto& c : cases) EXPECT_EQ(dev::utils::hexToUint64(c.first), c.second) << c.first;
  for (uint64_t v :
       {uint64_t{0}, uint64_t{1}, uint64_t{0xdeadbeef}, std::numeric_limits<uint64_t>::max()})
    EXPECT_EQ(dev::utils::hexToUint64(dev::utils::uint64ToHex(v, false)), v);
}

// The value is limited, not the number of digits: a leading zero makes 17 digits that still fit in
// 64 bits.
TEST(SecondTimestampTest, ReadsHexSeconds) {
  const std::pair<std::string, uint64_t> cases[] = {
      {"", 0},
      {"0x", 0},
      {"ff", 255},
      {"0XFF", 255},
      {"12zz", 18},
      {"0" + std::string(16, 'f'), std::numeric_limits<uint64_t>::max()},  // 17 digits that fit
      {"5f5e1000", 0x5f5e1000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dev::utils::secondTimestampHexStrToUint64(c.first), c.second) << c.first;
}

// Text without a digit is an error here, unlike in hexToUint64, although "" and "0x" still give 0.
TEST(SecondTimestampTest, ThrowsForNoDigitAndForOverflow) {
  for (const std::string text : {"zz", "0xzz", " "}) {
    try {
      dev::utils::secondTimestampHexStrToUint64(text);
      // ADD_FAILURE does not end the test, so the remaining texts are still tried.
      ADD_FAILURE() << "no throw for '" << text << "'";
    } catch (const std::invalid_argument& e) {
      // "stoull" is the message of libstdc++; other standard libraries may word it differently.
      EXPECT_STREQ(e.what(), "stoull");
    }
  }
  try {
    // A 1 and 16 zeros is 2^64, the smallest value that does not fit.
    dev::utils::secondTimestampHexStrToUint64("1" + zeros(16));
    ADD_FAILURE() << "no throw for 17 digits";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "stoull");
  }
}

}  // namespace
