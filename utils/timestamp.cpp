/*
 * Reads the wall clock, which may step backwards when adjusted, and parses hex seconds.
 */
#include "utils/timestamp.h"

#include <chrono>

#include "utils/hex.h"

namespace dev {
namespace utils {

uint64_t nowSecondTimestamp() {
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch).count());
}

uint64_t secondTimestampHexStrToUint64(const std::string& text) {
  const std::string digits = removeHexPrefix(text);
  // Covers a bare "0x" as well; stoull would throw on empty text.
  if (digits.empty()) return 0;
  return std::stoull(digits, nullptr, 16);
}

}  // namespace utils
}  // namespace dev
