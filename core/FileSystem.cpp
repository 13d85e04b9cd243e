#include "core/FileSystem.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>
#include <vector>

namespace dev {
namespace core {

namespace {

const char* const kProductWord = "tessivora";

// Buffer for one password entry when the system states no maximum; entries
// are a few hundred bytes, so this is ample.
constexpr long kDefaultPasswordEntrySize = 16384;

// The data directory given on the command line; empty until it is set, and
// written once on the main thread before any other thread starts.
boost::filesystem::path s_tessivoraDatadir;

std::string productName(std::string name) { return name.empty() ? kProductWord : name; }

// The real user's home directory from the password database, "" if none.
std::string passwordHome() {
  long bufferSize = sysconf(_SC_GETPW_R_SIZE_MAX);
  if (bufferSize <= 0) bufferSize = kDefaultPasswordEntrySize;
  std::vector<char> buffer(static_cast<std::size_t>(bufferSize));
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr)
    return std::string();
  return found->pw_dir;
}

boost::filesystem::path homeDirectory() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return home;
  const std::string fromPasswd = passwordHome();
  return fromPasswd.empty() ? boost::filesystem::path("/") : boost::filesystem::path(fromPasswd);
}

}  // namespace

void setDataDir(const boost::filesystem::path& dir) { s_tessivoraDatadir = dir; }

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
