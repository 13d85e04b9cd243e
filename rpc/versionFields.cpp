/*
 * Cuts each line at its first colon and gathers the pairs as string members of one JSON object.
 */
#include "rpc/versionFields.h"

#include <cctype>
#include <sstream>

namespace dev {
namespace rpc {

namespace {

bool isWhiteSpace(char c) {
  // std::isspace is undefined for negative values, which a plain char may hold for bytes above
  // 127.
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

Json::Value versionFields(const std::string& text) {
  Json::Value fields(Json::objectValue);
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const std::string::size_type colon = line.find(':');
    if (colon == std::string::npos) continue;
    // Later colons stay in the value: "Built: 12:30" gives "Built" and "12:30".
    std::string::size_type valueStart = colon + 1;
    while (valueStart < line.size() && isWhiteSpace(line[valueStart])) ++valueStart;
    if (valueStart == line.size()) continue;
    std::string::size_type keyEnd = colon;
    while (keyEnd > 0 && (line[keyEnd - 1] == ' ' || line[keyEnd - 1] == '\t')) --keyEnd;
    fields[line.substr(0, keyEnd)] = line.substr(valueStart);
  }
  return fields;
}

}  // namespace rpc
}  // namespace dev
