// Where the node keeps its files: the data directory (genesis file, key
// store, block databases) and the key-store directory inside it.
//
// The command line sets the data directory once, on the main thread, before
// any other thread exists; afterwards every function may be called from any
// thread. `name` is the product word "tessivora" (an empty name counts as
// it). None of the functions fails, creates or checks a directory.
#pragma once

#include <string>

#include <boost/filesystem/path.hpp>

namespace dev {
namespace core {

// Stores the data directory (a plain assignment; an empty path included).
void setDataDir(const boost::filesystem::path& dir);
// HOME (when set and non-empty), else the password database's home of the
// real user, else "/", joined with "." + name.
boost::filesystem::path getDefaultDataDir(std::string name);
// The stored directory for the product word once set; otherwise the default.
boost::filesystem::path getDataDir(std::string name);
// getDataDir(name) / "keystore".
boost::filesystem::path getKeystoreDir(std::string name);

}  // namespace core
}  // namespace dev
