// A fresh directory under /tmp for one test, removed with everything in it
// when the object goes away; and the permission bits of a file. Tests only.
#pragma once

#include <cstdlib>
#include <stdexcept>
#include <string>

#include <boost/filesystem.hpp>
#include <sys/stat.h>

namespace dev {
namespace test {

class TempDir {
 public:
  TempDir() {
    std::string pattern = "/tmp/tess-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir = pattern;
  }
  ~TempDir() {
    boost::system::error_code ignored;
    boost::filesystem::remove_all(dir, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const boost::filesystem::path& path() const { return dir; }

 private:
  boost::filesystem::path dir;
};

// The permission bits of the file (0 when it cannot be examined).
inline mode_t fileMode(const boost::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

}  // namespace test
}  // namespace dev
