// The resident memory of the test process, now and at its peak, as the
// kernel counts it.
#pragma once

#include <cstddef>
#include <fstream>
#include <string>
#include <unistd.h>

namespace dev {
namespace test {

// Under AddressSanitizer freed memory waits in a quarantine of hundreds of
// megabytes, and under ThreadSanitizer the shadow of every byte written
// stays resident: resident memory then says nothing about what the code
// holds.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool addressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool addressSanitizer = true;
#else
constexpr bool addressSanitizer = false;
#endif
#else
constexpr bool addressSanitizer = false;
#endif

#if defined(__SANITIZE_THREAD__)
constexpr bool threadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool threadSanitizer = true;
#else
constexpr bool threadSanitizer = false;
#endif
#else
constexpr bool threadSanitizer = false;
#endif

// The resident memory of this process now, in bytes.
inline std::size_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Lowers the kernel's record of this process's peak to its memory now.
inline void resetResidentPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// The highest resident memory since the last reset (or the start), in bytes.
inline std::size_t residentPeakBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string key; status >> key;) {
    if (key == "VmHWM:") {
      std::size_t kib = 0;
      status >> kib;
      return kib * 1024;
    }
  }
  return 0;
}

}  // namespace test
}  // namespace dev
