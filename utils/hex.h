// Hex text of the system: writing is lowercase, with "0x" only where asked;
// reading accepts upper-case digits and one leading "0x" in either case.
// All functions are pure and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dev {
namespace utils {

// A copy with ASCII capital letters turned into small ones; other bytes kept.
std::string toLowerCase(const std::string& text);

// The text lowercased, then one leading "0x" removed when present.
std::string removeHexPrefix(const std::string& text);

// '0'..'9' for 0..9, 'a'..'f' for 10..15, the NUL character above.
char toHexDigit(unsigned int value);

// Writes 2 * size lowercase hex digits of the bytes at `data`, first byte
// first, to `out` (room for exactly that many; no NUL added).
void writeHexDigits(const uint8_t* data, std::size_t size, char* out);

// Lowercase hex without leading zeros ("0" for zero), "0x" in front if asked.
std::string uint64ToHex(uint64_t value, bool prefix);

// Reads hex as formatted input: blanks skipped, optional "0x", digits up to
// the first non-digit. No digit gives 0; overflow gives 2^64 - 1.
uint64_t hexToUint64(const std::string& text);

// The byte that the two-character piece high,low gives when strtol reads it
// in base 16, low 8 bits kept (so "7z" is 7, "z7" is 0, " f" is 15, "-1" is
// 255). Used by bytes<N> to read hex text.
uint8_t hexPairToByte(char high, char low);

}  // namespace utils
}  // namespace dev
