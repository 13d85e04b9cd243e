/*
 * Tests the shared generator rando: the shape of its hex strings, the bounds and spread of its
 * integers, raw buffer filling, and use from several threads. The output is random, so the checks
 * are statistical, with limits so wide that a sound generator practically never fails them. The
 * last test mixes all operations on several threads and looks for repeated draws.
 */
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "utils/Rando.h"

namespace {

using dev::utils::rando;
using dev::utils::Rando;

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// True for empty text as well, so callers check the length separately.
bool isLowerHex(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

TEST(RandoTest, HexStringsHaveBitsOverFourLowercaseDigits) {
  // Integer division drops the remainder: 6 bits give one digit and 3 give none. A negative count
  // gives empty text.
  const std::pair<int, std::size_t> cases[] = {{256, 64}, {6, 1}, {4, 1}, {8, 2},
                                               {0, 0},    {3, 0}, {-8, 0}};
  for (const auto& c : cases) {
    const std::string text = rando.generateRandomHexString(c.first);
    EXPECT_EQ(text.size(), c.second) << c.first;
    EXPECT_TRUE(isLowerHex(text)) << text;
  }
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const std::string text = rando.generateRandom256BitHexString();
    ASSERT_EQ(text.size(), 64u);
    ASSERT_TRUE(isLowerHex(text)) << text;
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 20u);
}

TEST(RandoTest, HexDigitsCoverAllSixteenValues) {
  std::set<char> digits;
  for (int i = 0; i < 20; ++i)
    for (char c : rando.generateRandom256BitHexString()) digits.insert(c);
  // 20 strings hold 1280 digits; the chance that a given digit is missing is (15/16)^1280, about
  // 1e-36.
  EXPECT_EQ(digits.size(), 16u);
}

TEST(RandoTest, EqualBoundsGiveThatValue) {
  for (uint64_t v : {uint64_t{0}, uint64_t{7}, uint64_t{1} << 32, kMax})
    EXPECT_EQ(rando.getRandomUlong(v, v), v);
}

TEST(RandoTest, ZeroOrOneIsFair) {
  constexpr int kDraws = 10000;  // about 50 standard deviation units of slack below
  int ones = 0;
  for (int i = 0; i < kDraws; ++i) {
    const uint64_t v = rando.getRandomUlong(0, 1);
    ASSERT_LE(v, 1u);
    ones += static_cast<int>(v);
  }
  // A fair draw gives 5000 ones on average with a standard deviation of sqrt(10000 * 0.25) = 50,
  // so each limit is 20 deviations away.
  EXPECT_GT(ones, 4000);
  EXPECT_LT(ones, 6000);
}

TEST(RandoTest, ValuesStayWithinBoundsAndReachBoth) {
  struct Range {
    uint64_t lo, hi;
  };
  // Narrow, exactly 2^32 values, just over 2^32 values, upper half, full range.
  const Range ranges[] = {
      {10, 20}, {5, 5 + 0xffffffffull}, {0, uint64_t{1} << 32}, {kMax / 2, kMax}, {0, kMax}};
  for (const Range& r : ranges) {
    uint64_t smallest = kMax, largest = 0;
    for (int i = 0; i < 2000; ++i) {
      const uint64_t v = rando.getRandomUlong(r.lo, r.hi);
      ASSERT_GE(v, r.lo);
      ASSERT_LE(v, r.hi);
      smallest = std::min(smallest, v);
      largest = std::max(largest, v);
    }
    // The draws spread over the range: the extremes lie in its outer quarters.
    const uint64_t quarter = (r.hi - r.lo) / 4;
    // For 10..20 the quarter is 10 / 4 = 2, so the smallest draw must be 12 or less. The chance
    // that 2000 draws all miss an outer quarter is negligible.
    EXPECT_LE(smallest - r.lo, quarter) << r.lo << ".." << r.hi;
    EXPECT_LE(r.hi - largest, quarter) << r.lo << ".." << r.hi;
  }
  std::set<uint64_t> small;
  for (int i = 0; i < 2000; ++i) small.insert(rando.getRandomUlong(10, 20));
  // Both bounds are included, so 10..20 has 11 values.
  EXPECT_EQ(small.size(), 11u);
}

TEST(RandoTest, FillRandomWithLengthZeroLeavesBufferAlone) {
  std::array<unsigned char, 8> buffer{};
  // A non-zero pattern, so that zeroing the buffer would be noticed too.
  buffer.fill(0xa5);
  Rando::fill_random(buffer.data(), 0);
  for (unsigned char b : buffer) EXPECT_EQ(b, 0xa5);
}

TEST(RandoTest, FillRandomFillsExactlyTheLength) {
  // The 8 bytes past the requested 32 start at zero and must stay so.
  std::array<unsigned char, 40> buffer{};
  Rando::fill_random(buffer.data(), 32);
  EXPECT_FALSE(
      std::all_of(buffer.begin(), buffer.begin() + 32, [](unsigned char b) { return b == 0; }));
  EXPECT_TRUE(
      std::all_of(buffer.begin() + 32, buffer.end(), [](unsigned char b) { return b == 0; }));
}

// Every operation holds the engine's lock: callers on several threads then
// never share an engine output. Without it, two callers read the same state
// word and draw the same value (and ThreadSanitizer, make test-tsan, reports
// the race). A full-range draw is two engine outputs; 80000 such values
// repeat by chance with a probability below 1e-9.
TEST(RandoTest, ConcurrentCallersGetWellFormedResultsAndNeverTheSameDraw) {
  constexpr int kThreads = 4;
  constexpr int kDraws = 20000;
  std::atomic<int> waiting{kThreads};  // every thread starts at once
  std::vector<std::vector<uint64_t>> drawn(kThreads);
  // Not a std::vector<bool>: that packs elements into shared words, so threads writing
  // neighbouring entries would race.
  std::array<bool, kThreads> ok{};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &ok, &drawn, &waiting] {
      // Each thread counts itself in and then yields until the count is 0.
      --waiting;
      while (waiting.load() > 0) std::this_thread::yield();
      bool good = true;
      drawn[t].reserve(kDraws);
      for (int i = 0; i < kDraws; ++i) {
        drawn[t].push_back(rando.getRandomUlong(0, kMax));
        // Every 40th draw is followed by the other operations, so that they interleave with the
        // draws of other threads.
        if (i % 40 != 0) continue;
        const std::string text = rando.generateRandom256BitHexString();
        // The subtraction is unsigned, so one comparison checks both bounds: a draw of 2 would
        // wrap to a huge number.
        good = good && text.size() == 64 && isLowerHex(text) && rando.getRandomUlong(3, 9) - 3 <= 6;
        unsigned char key[32];
        Rando::fill_random(key, sizeof key);
      }
      ok[t] = good;
    });
  }
  // The threads hold references to ok and drawn, so both may be read only after every join.
  for (std::thread& th : threads) th.join();
  for (bool good : ok) EXPECT_TRUE(good);
  std::set<uint64_t> distinct;
  for (const auto& values : drawn) distinct.insert(values.begin(), values.end());
  // A value drawn twice, by one thread or by two, makes the set smaller than 80000.
  EXPECT_EQ(distinct.size(), std::size_t{kThreads} * kDraws);
}

}  // namespace
