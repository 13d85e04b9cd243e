// Small file-system helpers: directory chains and whole small files (key
// files, the genesis file, database directories).
//
// Free functions, safe to call from any thread. Failures are reported by the
// result and an ERROR log line; nothing throws for an unreadable or
// unwritable file. Paths in log lines appear in the file-system library's
// quoted form ("dir/file", with & escaping " and &).
//
// Failures in utils/: the file helpers here report by their result and one
// ERROR line. Elsewhere the folder throws the standard library's errors:
// a timestamp text that holds no number or too large a one
// (std::invalid_argument or std::out_of_range "stoull", timestamp.h), a
// random device that cannot be read (std::system_error, Rando.h), a
// value_pop on a closed channel (boost::fibers::fiber_error, Channel.h).
// Nothing in utils/ logs FATAL or ends the process.
#pragma once

#include <string>

#include <boost/filesystem/path.hpp>

namespace dev {
namespace utils {

// True when the directory exists or was created with its missing parents.
// A failed creation logs "Create directory <path> failed, error: <text>"
// and gives false; an error while examining an existing path is thrown as
// the file-system library's error.
bool makeDir(const boost::filesystem::path& path);

// The whole content of the file, byte for byte; the empty text when it
// cannot be opened or read (missing, no permission, a directory).
std::string readFile(const boost::filesystem::path& path);

// Replaces the file's content with `content` (no newline added).
// Without ownerOnly the file is truncated and written in place; a new file
// gets the process's default permissions, an existing one keeps its own.
// With ownerOnly the content goes to a new temporary file of mode 0600 in the
// same directory, is flushed to disk and renamed over the target, so the
// target is never seen half-written or with wider permissions.
// When the file cannot be opened (or replaced) logs "Unable to open file:
// <path>" and returns false; a failed write, flush or close logs
// "Unable to write file: <path>" and returns false.
bool writeFile(const boost::filesystem::path& path, const std::string& content,
               bool ownerOnly = false);

}  // namespace utils
}  // namespace dev
