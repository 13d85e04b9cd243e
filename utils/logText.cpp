/*
 * Copies printable bytes and escapes the rest, so a line break in the input cannot start a new log
 * line. Escaping the backslash too keeps a literal "\x0a" distinct from an escaped newline.
 */
#include "utils/logText.h"

#include <algorithm>

namespace dev {
namespace utils {

std::string forLog(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  const std::size_t shown = std::min(text.size(), logTextLimit);
  std::string out;
  out.reserve(shown + 16);
  for (std::size_t i = 0; i < shown; ++i) {
    // Unsigned, so that the shift below indexes within 0 to 15.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      out += "\\x";
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 0x0f]);
    }
  }
  if (shown < text.size()) out += "...(" + std::to_string(text.size()) + " bytes)";
  return out;
}

}  // namespace utils
}  // namespace dev
