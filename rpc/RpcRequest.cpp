#include "rpc/RpcRequest.h"

#include <cstring>
#include <memory>
#include <string_view>

#include <json/reader.h>

#include "rpc/RpcResponse.h"

namespace dev {
namespace rpc {

namespace {

// The reader of request bodies: the library's defaults (comments allowed,
// text after the value ignored, bounded nesting) without keeping comments.
// One per thread, as a reader keeps the state of the parse it runs.
Json::CharReader& bodyReader() {
  thread_local const std::unique_ptr<Json::CharReader> reader = [] {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    return std::unique_ptr<Json::CharReader>(builder.newCharReader());
  }();
  return *reader;
}

// Values a request body may hold: a request names a method and a few
// parameters, while the parser's time grows with the values (a 1 MiB body
// of 349k empty arrays held the single HTTP worker for 0.6 s; 4096 values
// take it a few milliseconds).
constexpr std::size_t kValueLimit = 4096;

// Whether the text holds more than `limit` JSON values, counted without
// parsing: every value but the first follows a '[' or a ',' (or, as a
// member, a ':' after its name, itself counted), outside string literals.
// Text in comments counts too, which errs on the safe side.
bool tooManyValues(const char* text, std::size_t length, std::size_t limit) {
  std::size_t values = 1;
  bool inString = false;
  for (std::size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if ((c == '[' || c == ',' || c == ':' || c == '{') && ++values > limit) {
      return true;
    }
  }
  return false;
}

bool parseBody(const char* body, Json::Value& root) {
  const std::size_t length = std::strlen(body);
  if (tooManyValues(body, length, kValueLimit)) return false;
  Json::CharReader& reader = bodyReader();
  try {
    return reader.parse(body, body + length, &root, nullptr);
  } catch (const std::exception&) {
    // The reader throws instead of failing when nesting exceeds its limit.
    return false;
  }
}

// Text up to its first NUL character.
std::string untilNul(const std::string& text) {
  return text.substr(0, text.find('\0'));
}

// An "id" qualifies when it is a number with an integral value that fits a
// signed 32-bit integer (3.0 does, "3", 1.5 and 2^31 do not).
bool hasQualifyingId(const Json::Value& root) {
  constexpr std::string_view key = "id";
  const Json::Value* id = root.find(key.data(), key.data() + key.size());
  return id != nullptr && id->isNumeric() && id->isInt();
}

bool isValidRequest(const Json::Value& root) {
  return root["jsonrpc"].isString() && root["method"].isString() && root.isMember("params") &&
         hasQualifyingId(root);
}

}  // namespace

RpcRequest::RpcRequest(const char* body) {
  Json::Value parsed;
  if (!parseBody(body, parsed)) {
    jsonrpc = ParseError.code;
    method = ParseError.message;
    return;
  }
  // Read-only from here: a non-const operator[] would add members.
  const Json::Value& root = parsed;
  if (root.isObject() && isValidRequest(root)) {
    jsonrpc = untilNul(root["jsonrpc"].asString());
    method = untilNul(root["method"].asString());
    params = root["params"];
    id = root["id"].asInt();
    return;
  }
  jsonrpc = InvalidRequest.code;
  method = InvalidRequest.message;
  if (root.isObject() && hasQualifyingId(root)) id = root["id"].asInt();
}

}  // namespace rpc
}  // namespace dev
