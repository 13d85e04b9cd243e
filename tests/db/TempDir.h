// A fresh directory under /tmp for one test, removed with everything in it
// when the object goes away.
#pragma once

#include <cstdlib>
#include <stdexcept>
#include <string>

#include <boost/filesystem.hpp>

namespace dev {
namespace db {
namespace test {

class TempDir {
 public:
  TempDir() {
    std::string pattern = "/tmp/tess-db-test-XXXXXX";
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

}  // namespace test
}  // namespace db
}  // namespace dev
