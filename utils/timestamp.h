// The system's notion of "now" and the reading of hex timestamps. Every
// timestamp counts whole seconds since the Unix epoch by the system clock.
// Free functions, safe to call from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace dev {
namespace utils {

// The system (wall) clock's current time in whole seconds since the epoch.
uint64_t nowSecondTimestamp();

// Hex text (lowercased, one "0x" removed) read as seconds with strtoull's
// rules in base 16; the empty text gives 0. Throws std::invalid_argument
// ("stoull") when no digit can be read and std::out_of_range ("stoull") when
// the number exceeds 64 bits.
uint64_t secondTimestampHexStrToUint64(const std::string& text);

}  // namespace utils
}  // namespace dev
