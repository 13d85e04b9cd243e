// The process-wide random source: random hex texts (vote numbers and proofs,
// block extra data), bounded random integers (fork-choice ties) and, straight
// from the system random device, the bytes of new private keys.
//
// `rando` is the only instance: built during static initialisation (the
// engine seeded once from the device) and never destroyed, so detached
// threads may use it until the process ends. Every operation holds the
// instance's mutex for its whole run, so any thread may call any of them.
// Neither copyable nor movable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

#include "utils/Mutex.h"

namespace dev {
namespace utils {

class Rando {
 public:
  // Opens the system random device and seeds the engine with one value from
  // it; the device's error escapes when it cannot be opened or read.
  Rando();
  Rando(const Rando&) = delete;
  Rando& operator=(const Rando&) = delete;

  // A value in [lo, hi], each equally likely; lo when lo >= hi.
  uint64_t getRandomUlong(uint64_t lo, uint64_t hi) EXCLUDES(engineMutex);
  // bits / 4 random lowercase hex digits; the empty text below 4 bits.
  std::string generateRandomHexString(int bits) EXCLUDES(engineMutex);
  // Exactly 64 random lowercase hex digits.
  std::string generateRandom256BitHexString();
  // Fills `length` bytes from the system random device (through `rando`);
  // throws the device's std::system_error when a read fails.
  static void fill_random(unsigned char* buffer, std::size_t length);

 private:
  uint32_t next32() REQUIRES(engineMutex);  // one engine output

  // Taken alone, never with another lock held.
  Mutex engineMutex;
  std::random_device device GUARDED_BY(engineMutex);
  std::mt19937 engine GUARDED_BY(engineMutex);
};

// The process-wide instance.
extern Rando& rando;

}  // namespace utils
}  // namespace dev
