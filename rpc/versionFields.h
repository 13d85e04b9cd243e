// The version text as a JSON object, for the RPC method kyt_version.
#pragma once

#include <string>

#include <json/value.h>

namespace dev {
namespace rpc {

// One member per line of `text` (lines split at '\n'): the key is the text
// before the first ':' without trailing blanks and tabs, the value the rest
// after that ':' without leading white space. A line without ':', or with
// only white space after it, adds nothing; a repeated key keeps the last
// value. Pure; cannot fail.
Json::Value versionFields(const std::string& text);

}  // namespace rpc
}  // namespace dev
