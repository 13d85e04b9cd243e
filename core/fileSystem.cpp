#include "core/fileSystem.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace dev {
namespace core {

namespace {

const char* const kProductWord = "tessivora";

// Buffer for one password entry when the system states no maximum; entries
// are a few hundred bytes, so this is ample.
constexpr long kDefaultPasswordEntrySize = 16384;
// The system's stated size is a hint (glibc says 1024), not a bound: a
// lookup that finds the buffer too small is retried with twice as much, up
// to this size, beyond which no real entry goes.
constexpr std::size_t kMaxPasswordEntrySize = std::size_t{1} << 20;

// The data directory given on the command line; empty until it is set, and
// written once on the main thread before any other thread starts.
boost::filesystem::path s_tessivoraDatadir;

std::string productName(std::string name) {
  return name.empty() ? kProductWord : name;
}

// The real user's home directory from the password database, "" if none.
std::string passwordHome() {
  const long stated = sysconf(_SC_GETPW_R_SIZE_MAX);
  for (std::size_t size = static_cast<std::size_t>(stated > 0 ? stated : kDefaultPasswordEntrySize);
       size <= kMaxPasswordEntrySize; size *= 2) {
    std::vector<char> buffer(size);
    passwd entry{};
    passwd* found = nullptr;
    const int error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE) continue;  // the entry does not fit: a larger buffer
    if (error != 0 || found == nullptr || found->pw_dir == nullptr) return std::string();
    return found->pw_dir;
  }
  return std::string();
}

boost::filesystem::path homeDirectory() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return home;
  const std::string fromPasswd = passwordHome();
  return fromPasswd.empty() ? boost::filesystem::path("/") : boost::filesystem::path(fromPasswd);
}

}  // namespace

void setDataDir(const boost::filesystem::path& dir) {
  s_tessivoraDatadir = dir;
}

boost::filesystem::path getDefaultDataDir(std::string name) {
  return homeDirectory() / ("." + productName(std::move(name)));
}

boost::filesystem::path getDataDir(std::string name) {
  name = productName(std::move(name));
  if (name == kProductWord && !s_tessivoraDatadir.empty()) return s_tessivoraDatadir;
  return getDefaultDataDir(name);
}

boost::filesystem::path getKeystoreDir(std::string name) {
  return getDataDir(std::move(name)) / "keystore";
}

}  // namespace core
}  // namespace dev
