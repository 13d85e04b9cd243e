// JSON-RPC 2.0 responses and the fixed table of the errors the interface
// reports.
//
// The method families build an RpcResponse from a result or from one of the
// error records below; the request handler sets its id and sends
// toJsonString() as the HTTP body. Plain values: a response is built, filled
// and written by one thread (the HTTP worker). Intentionally copyable.
#pragma once

#include <cstdint>
#include <string>

#include <json/value.h>

namespace dev {
namespace rpc {

// One error record: the code as decimal text with its sign (written to JSON
// as a string) and its message. Intentionally copyable.
struct RpcResponseError {
  std::string code;
  std::string message;
};

// The only errors the interface reports.
inline const RpcResponseError ParseError{"-32700", "Parse error"};
inline const RpcResponseError InvalidRequest{"-32600", "Invalid request"};
inline const RpcResponseError MethodNotFound{"-32601", "Method not found"};
inline const RpcResponseError InvalidParams{"-32602", "Invalid params"};
inline const RpcResponseError InternalError{"-32603", "Internal error"};

// A success (empty error code) or an error (null result).
struct RpcResponse {
  // A success carrying `result` (null when a method found nothing); id 0.
  explicit RpcResponse(Json::Value result);
  // An error response with a null result; id 0.
  explicit RpcResponse(RpcResponseError error);

  // A success whose result is already written as compact JSON text (the
  // chain family's block answers); the text goes into the answer as it is.
  static RpcResponse withResultText(std::string text);

  bool isError() const { return !error.code.empty(); }

  // {"id", "jsonrpc": "2.0"} plus "error" {"code", "message"} for an error,
  // "result" otherwise. Cannot fail.
  Json::Value toJson() const;
  // The compact text of toJson(), members in byte order of their keys,
  // followed by one '\n'. Cannot fail, except for memory. The second form
  // writes the envelope around resultText in its own storage, without a copy.
  std::string toJsonString() const&;
  std::string toJsonString() &&;

  const char* jsonrpc = "2.0";
  Json::Value result;
  // When not empty: the result's compact text, in place of `result`.
  std::string resultText;
  RpcResponseError error;
  int32_t id = 0;
};

}  // namespace rpc
}  // namespace dev
