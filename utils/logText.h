// Makes text from outside the node (a peer, a file) safe to put into a log
// line.
//
// Pure and thread-safe.
#pragma once

#include <cstddef>
#include <string>

namespace dev {
namespace utils {

// The most characters of a peer's text shown in one log line: more than a
// node address text ever needs (at most 173), little enough for one line.
constexpr std::size_t logTextLimit = 256;

// The text with every byte outside printable ASCII, and the backslash,
// written as \xNN; cut after logTextLimit input bytes, with "...(<n> bytes)"
// appended to name the full length.
std::string forLog(const std::string& text);

}  // namespace utils
}  // namespace dev
