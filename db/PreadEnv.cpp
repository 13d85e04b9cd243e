/*
 * Opens table files as objects that own a descriptor and read by position, and turns errno values
 * into LevelDB statuses. Since pread leaves the descriptor's file offset alone, concurrent reads
 * of one file need no lock.
 */
#include "db/PreadEnv.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace dev {
namespace db {
namespace {

leveldb::Status ioError(const std::string& name, int number) {
  if (number == ENOENT) return leveldb::Status::NotFound(name, std::strerror(number));
  return leveldb::Status::IOError(name, std::strerror(number));
}

// One open descriptor per table file: LevelDB's table cache bounds the open
// tables (max_open_files).
class PreadFile : public leveldb::RandomAccessFile {
 public:
  PreadFile(std::string name, int fd) : name(std::move(name)), fd(fd) {}
  ~PreadFile() override { ::close(fd); }
  PreadFile(const PreadFile&) = delete;
  PreadFile& operator=(const PreadFile&) = delete;

  leveldb::Status Read(uint64_t offset, size_t n, leveldb::Slice* result,
                       char* scratch) const override {
    size_t done = 0;
    // One pread may return less than asked: with n = 4096 and a first result of 1000, the next
    // call asks for 3096 bytes at offset + 1000, stored from scratch + 1000.
    while (done < n) {
      const ssize_t got = ::pread(fd, scratch + done, n - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        *result = leveldb::Slice(scratch, 0);
        return ioError(name, errno);
      }
      // Not an error: the result is then shorter than n, and its size tells the caller so.
      if (got == 0) break;  // the end of the file
      done += static_cast<size_t>(got);
    }
    *result = leveldb::Slice(scratch, done);
    return leveldb::Status::OK();
  }

 private:
  const std::string name;
  const int fd;
};

}  // namespace

leveldb::Status PreadEnv::NewRandomAccessFile(const std::string& name,
                                              leveldb::RandomAccessFile** result) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *result = nullptr;
    return ioError(name, errno);
  }
  *result = new PreadFile(name, fd);
  return leveldb::Status::OK();
}

}  // namespace db
}  // namespace dev
