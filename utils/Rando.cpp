#include "utils/Rando.h"

#include "utils/hex.h"

namespace dev {
namespace utils {

namespace {
// The operating system's own source of randomness, not a CPU instruction.
const char kRandomDevice[] = "/dev/urandom";
// Engine outputs cover 32 bits; ranges up to this many values use one
// output per try.
constexpr uint64_t kOneOutputValues = uint64_t{1} << 32;

// The smallest all-ones mask that covers `value`.
uint64_t coveringMask(uint64_t value) {
  uint64_t mask = value;
  for (int shift = 1; shift < 64; shift <<= 1) mask |= mask >> shift;
  return mask;
}
}  // namespace

// Never destroyed: detached threads may draw from it while the process exits.
Rando& rando = *new Rando;

Rando::Rando() : device(kRandomDevice), engine(device()) {}

uint32_t Rando::next32() {
  return static_cast<uint32_t>(engine());
}

uint64_t Rando::getRandomUlong(uint64_t lo, uint64_t hi) {
  if (lo >= hi) return lo;
  const uint64_t span = hi - lo;  // number of values minus one
  MutexLock lock(engineMutex);
  if (span < kOneOutputValues) {
    // Multiply-and-shift reduction; tries whose low half falls below the
    // threshold would favour some results and are repeated.
    const uint64_t count = span + 1;
    const uint64_t threshold = (kOneOutputValues - count) % count;
    for (;;) {
      const uint64_t product = uint64_t{next32()} * count;
      if ((product & 0xffffffffu) >= threshold) return lo + (product >> 32);
    }
  }
  const uint64_t mask = coveringMask(span);
  for (;;) {
    const uint64_t high = next32();
    const uint64_t candidate = ((high << 32) | next32()) & mask;
    if (candidate <= span) return lo + candidate;
  }
}

std::string Rando::generateRandomHexString(int bits) {
  std::string text;
  if (bits < 4) return text;
  const int digits = bits / 4;
  text.reserve(static_cast<std::size_t>(digits));
  MutexLock lock(engineMutex);
  for (int i = 0; i < digits; ++i) text.push_back(toHexDigit(next32() >> 28));
  return text;
}

std::string Rando::generateRandom256BitHexString() {
  return generateRandomHexString(256);
}

void Rando::fill_random(unsigned char* buffer, std::size_t length) {
  MutexLock lock(rando.engineMutex);
  for (std::size_t i = 0; i < length; ++i)
    buffer[i] = static_cast<unsigned char>(rando.device() >> 24);
}

}  // namespace utils
}  // namespace dev
