// One JSON-RPC 2.0 request read from the body of an HTTP POST.
//
// Built by the request handler on the HTTP worker thread for every body. It
// never fails to construct: when the body is not JSON or not a valid request,
// `jsonrpc` holds the error's code (which begins with '-') and `method` its
// message, so the handler recognises an error by jsonrpc[0] == '-'.
// Intentionally copyable.
#pragma once

#include <cstdint>
#include <string>

#include <json/value.h>

namespace dev {
namespace rpc {

struct RpcRequest {
  // Parses `body` up to its first NUL byte. Comments are dropped and text
  // after the first complete JSON value is ignored. Never throws: a parse
  // failure (too deep nesting, or more than 4096 values, counted before the
  // parse, included) gives ParseError, a value that is
  // not a valid request InvalidRequest (keeping its id when that qualifies).
  explicit RpcRequest(const char* body);

  std::string jsonrpc;  // the "jsonrpc" text, or an error code
  std::string method;   // the "method" text, or an error message
  Json::Value params;   // the "params" member; null for an error
  int32_t id = 0;       // the "id" when it is an integral 32-bit number
};

}  // namespace rpc
}  // namespace dev
