#include "utils/hex.h"

#include <cstdlib>
#include <limits>
#include <sstream>

namespace dev {
namespace utils {

std::string toLowerCase(const std::string& text) {
  std::string out(text);
  for (char& c : out) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 'A' && u <= 'Z') c = static_cast<char>(u - 'A' + 'a');
  }
  return out;
}

std::string removeHexPrefix(const std::string& text) {
  std::string out = toLowerCase(text);
  if (out.size() >= 2 && out[0] == '0' && out[1] == 'x') out.erase(0, 2);
  return out;
}

char toHexDigit(unsigned int value) {
  if (value < 10) return static_cast<char>('0' + value);
  if (value < 16) return static_cast<char>('a' + value - 10);
  return '\0';
}

std::string uint64ToHex(uint64_t value, bool prefix) {
  std::string digits;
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
