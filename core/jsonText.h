// Internal to the chain core: reading string members of JSON input and
// writing JSON in the compact form of the chain objects. Pure functions,
// thread-safe.
#pragma once

#include <string>

#include <json/value.h>

namespace dev {
namespace core {

// The text of a JSON string value (embedded NUL bytes kept); throws the JSON
// library's type error (Json::LogicError) for a value of any other type, as
// its character-text accessor does.
std::string jsonText(const Json::Value& value);

// The value on one line without spaces, members in the byte order of their
// names, followed by "\n".
std::string compactJson(const Json::Value& value);

}  // namespace core
}  // namespace dev
