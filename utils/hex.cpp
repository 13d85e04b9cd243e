/*
 * Turns bytes and integers into lowercase hex digits and reads hex text back. Byte output runs
 * through a 16-byte vector step where SSE2 is available, then a scalar loop for the rest. Reading
 * a digit pair takes a direct path for two valid digits and falls back to strtol for other pairs.
 * The functions share no state.
 */
#include "utils/hex.h"

#include <cstdlib>
#include <limits>
#include <sstream>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace dev {
namespace utils {

std::string toLowerCase(const std::string& text) {
  std::string out(text);
  for (char& c : out) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Fixed ASCII ranges keep the result independent of the process locale.
    if (u >= 'A' && u <= 'Z') c = static_cast<char>(u - 'A' + 'a');
  }
  return out;
}

std::string removeHexPrefix(const std::string& text) {
  std::string out = toLowerCase(text);
  // Only one prefix goes: "0X0x12" becomes "0x12".
  if (out.size() >= 2 && out[0] == '0' && out[1] == 'x') out.erase(0, 2);
  return out;
}

char toHexDigit(unsigned int value) {
  if (value < 10) return static_cast<char>('0' + value);
  if (value < 16) return static_cast<char>('a' + value - 10);
  return '\0';
}

namespace {

#ifdef __SSE2__
// 16 bytes at a time: their 32 nibbles in text order, each turned into its
// digit by arithmetic ('0' + n, and 39 more from 10 on to reach 'a').
void writeHexPieces(const uint8_t*& data, std::size_t& size, char*& out) {
  const __m128i low4 = _mm_set1_epi8(0x0f);
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i zero = _mm_set1_epi8('0');
  const __m128i letters = _mm_set1_epi8('a' - '0' - 10);
  const auto digits = [&](__m128i nibbles) {
    // The compare is signed, which is fine for nibbles of 0 to 15. Nibble 11 gives 11 + 48 + 39 =
    // 98, 'b'.
    const __m128i above9 = _mm_and_si128(_mm_cmpgt_epi8(nibbles, nine), letters);
    return _mm_add_epi8(_mm_add_epi8(nibbles, zero), above9);
  };
  for (; size >= 16; size -= 16, data += 16, out += 32) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
    // The shift works on 16-bit lanes, so bits of the neighbouring byte slide in; the mask removes
    // them.
    const __m128i high = _mm_and_si128(_mm_srli_epi16(bytes, 4), low4);
    const __m128i low = _mm_and_si128(bytes, low4);
    // Interleaving puts each high nibble before its low one: byte 0x1f becomes 1, 15 and then
    // "1f".
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), digits(_mm_unpacklo_epi8(high, low)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), digits(_mm_unpackhi_epi8(high, low)));
  }
}
#else
void writeHexPieces(const uint8_t*&, std::size_t&, char*&) {}
#endif

}  // namespace

void writeHexDigits(const uint8_t* data, std::size_t size, char* out) {
  // Advances all three arguments by reference, so the loop below sees only the bytes still
  // unwritten.
  writeHexPieces(data, size, out);
  for (std::size_t i = 0; i < size; ++i) {
    out[2 * i] = toHexDigit(data[i] >> 4);
    out[2 * i + 1] = toHexDigit(data[i] & 0x0f);
  }
}

std::string uint64ToHex(uint64_t value, bool prefix) {
  std::string digits;
  // The body runs once even for zero, which gives "0". Digits come lowest first, hence the
  // insertion in front.
  do {
    digits.insert(digits.begin(), toHexDigit(static_cast<unsigned>(value & 0xf)));
    value >>= 4;
  } while (value != 0);
  return prefix ? "0x" + digits : digits;
}

uint64_t hexToUint64(const std::string& text) {
  std::istringstream in(text);
  uint64_t value = 0;
  in >> std::hex >> value;
  if (in.fail()) {
    // Formatted input reports overflow by failing with the maximum stored.
    return value == std::numeric_limits<uint64_t>::max() ? value : 0;
  }
  return value;
}

namespace {
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

uint8_t hexPairToByte(char high, char low) {
  const int h = digitValue(high);
  const int l = digitValue(low);
  if (h >= 0 && l >= 0) return static_cast<uint8_t>(h * 16 + l);
  // Anything else is read exactly as strtol reads the two-character piece.
  const char piece[3] = {high, low, '\0'};
  return static_cast<uint8_t>(std::strtol(piece, nullptr, 16) & 0xff);
}

}  // namespace utils
}  // namespace dev
