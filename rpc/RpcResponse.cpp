#include "rpc/RpcResponse.h"

#include <memory>
#include <utility>

#include <json/reader.h>
#include <json/writer.h>

namespace dev {
namespace rpc {

RpcResponse::RpcResponse(Json::Value result) : result(std::move(result)) {}

RpcResponse::RpcResponse(RpcResponseError error) : error(std::move(error)) {}

RpcResponse RpcResponse::withResultText(std::string text) {
  RpcResponse response{Json::Value()};
  response.resultText = std::move(text);
  return response;
}

Json::Value RpcResponse::toJson() const {
  Json::Value out(Json::objectValue);
  out["jsonrpc"] = jsonrpc;
  out["id"] = id;
  if (isError()) {
    Json::Value err(Json::objectValue);
    err["code"] = error.code;
    err["message"] = error.message;
    out["error"] = std::move(err);
  } else if (!resultText.empty()) {
    // Text this server wrote itself: it parses.
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    reader->parse(resultText.data(), resultText.data() + resultText.size(), &out["result"],
                  nullptr);
  } else {
    out["result"] = result;
  }
  return out;
}

// The compact writer gives exactly the wire form (no spaces, members in byte
// order, a final line feed); it is deprecated in favour of a builder that
// writes neither, hence the local silencing.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
std::string RpcResponse::toJsonString() const& {
  return RpcResponse(*this).toJsonString();
}

std::string RpcResponse::toJsonString() && {
  Json::FastWriter writer;
  if (isError()) return writer.write(toJson());
  // A result can be a whole block: its text takes the envelope in place
  // rather than being copied into it. "id" < "jsonrpc" < "result", as the
  // writer would order them.
  const std::string head =
      "{\"id\":" + std::to_string(id) + ",\"jsonrpc\":\"" + jsonrpc + "\",\"result\":";
  if (resultText.empty()) {
    writer.omitEndingLineFeed();
    return head + writer.write(result) + "}\n";
  }
  std::string text = std::move(resultText);
  text.insert(0, head);
  text += "}\n";
  return text;
}
#pragma GCC diagnostic pop

}  // namespace rpc
}  // namespace dev
