// Small file-system helpers: directory chains and whole small files.
// Thread-safe; failures are reported by result and an ERROR log line, and
// paths in log lines appear in the file-system library's quoted form.
#pragma once

#include <string>

#include <boost/filesystem/path.hpp>

namespace dev {
namespace utils {

// True when the directory exists or was created with its missing parents;
// on a file-system error logs "Create directory <path> failed, error: <text>"
// and returns false.
bool makeDir(const boost::filesystem::path& path);

// The whole content of the file; the empty text when it cannot be opened.
std::string readFile(const boost::filesystem::path& path);

// Replaces the file's content. With ownerOnly the content is written to a
// temporary file of mode 0600 in the same directory, flushed to disk and
// renamed over the target, so the target is never seen half-written or with
// wider permissions. Logs "Unable to open file: <path>" and returns false
// when the file cannot be opened; any failed write, flush or close is false.
bool writeFile(const boost::filesystem::path& path, const std::string& content,
               bool ownerOnly = false);

}  // namespace utils
}  // namespace dev
