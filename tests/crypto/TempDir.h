// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes away. For tests only.
#pragma once

#include <sys/stat.h>

#include <boost/filesystem.hpp>

namespace dev {
namespace testing_support {

class TempDir {
 public:
  TempDir()
      : path_(boost::filesystem::temp_directory_path() /
              boost::filesystem::unique_path("tess-crypto-%%%%-%%%%-%%%%")) {
    boost::filesystem::create_directory(path_);
  }
  ~TempDir() {
    boost::system::error_code ignored;
    boost::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const boost::filesystem::path& path() const { return path_; }

 private:
  boost::filesystem::path path_;
};

inline mode_t fileMode(const boost::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

}  // namespace testing_support
}  // namespace dev
