#include "utils/files.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <glog/logging.h>
#include <sys/stat.h>

#include "utils/Rando.h"

namespace dev {
namespace utils {

namespace fs = boost::filesystem;

namespace {

// Mode of owner-only files (the private key): read and write for the owner.
constexpr mode_t kOwnerOnlyMode = 0600;
// Mode asked for ordinary files; the process umask narrows it.
constexpr mode_t kDefaultMode = 0666;
// Attempts at a fresh temporary name before giving up; with 32 random bits a
// name clash is already rare.
constexpr int kTempNameAttempts = 100;
// Random bits in a temporary file's name.
constexpr int kTempNameBits = 32;
// Read size for whole-file reads; key and genesis files fit in one chunk.
constexpr std::size_t kReadChunk = 64 * 1024;

bool writeAll(int fd, const std::string& content) {
  const char* at = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, at, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// Flushes the directory entry of a rename; best effort, as some file
// systems do not support it on directories.
void syncDirectory(const fs::path& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Creates a new temporary file next to `target`, mode exactly 0600, never
// through a symbolic link; -1 when none can be created.
int createOwnerOnlyTemp(const fs::path& target, std::string& tempName) {
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    tempName = target.string() + ".tmp." + rando.generateRandomHexString(kTempNameBits);
    const int fd = ::open(tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          kOwnerOnlyMode);
    if (fd >= 0) {
      // The umask may have narrowed the mode; owner-only means exactly 0600.
      if (::fchmod(fd, kOwnerOnlyMode) == 0) return fd;
      ::close(fd);
      ::unlink(tempName.c_str());
      return -1;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

bool writeOwnerOnly(const fs::path& path, const std::string& content) {
  std::string tempName;
  const int fd = createOwnerOnlyTemp(path, tempName);
  if (fd < 0) {
    LOG(ERROR) << "Unable to open file: " << path;
    return false;
  }
  bool written = writeAll(fd, content) && ::fsync(fd) == 0;
  written = ::close(fd) == 0 && written;
  if (!written) {
    ::unlink(tempName.c_str());
    LOG(ERROR) << "Unable to write file: " << path;
    return false;
  }
  if (::rename(tempName.c_str(), path.c_str()) != 0) {
    ::unlink(tempName.c_str());
    LOG(ERROR) << "Unable to open file: " << path;
    return false;
  }
  syncDirectory(path.parent_path());
  return true;
}

bool writeInPlace(const fs::path& path, const std::string& content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kDefaultMode);
  if (fd < 0) {
    LOG(ERROR) << "Unable to open file: " << path;
    return false;
  }
  bool written = writeAll(fd, content);
  written = ::close(fd) == 0 && written;
  if (!written) LOG(ERROR) << "Unable to write file: " << path;
  return written;
}

}  // namespace

bool makeDir(const fs::path& path) {
  if (fs::is_directory(path)) return true;
  try {
    return fs::create_directories(path);
  } catch (const fs::filesystem_error& e) {
    LOG(ERROR) << "Create directory " << path << " failed, error: " << e.what();
    return false;
  }
}

std::string readFile(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  std::string content;
  char chunk[kReadChunk];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      content.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      content.clear();  // unreadable (a directory, an I/O error): nothing trustworthy
      break;
    }
  }
  ::close(fd);
  return content;
}

bool writeFile(const fs::path& path, const std::string& content, bool ownerOnly) {
  return ownerOnly ? writeOwnerOnly(path, content) : writeInPlace(path, content);
}

}  // namespace utils
}  // namespace dev
