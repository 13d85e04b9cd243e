#include "rpc/RpcApi.h"

#include <exception>
#include <utility>

#include <glog/logging.h>

namespace dev {
namespace rpc {

namespace {

// True when `word` is empty or the first letters of `family`.
bool isLeadingPart(const std::string& word, const std::string& family) {
  return word.size() <= family.size() && family.compare(0, word.size(), word) == 0;
}

}  // namespace

RpcApi::RpcApi(std::unique_ptr<KytFace> kytApi, std::unique_ptr<NetFace> netApi)
    : kytApi(std::move(kytApi)), netApi(std::move(netApi)) {}

RpcResponse RpcApi::handleCall(const RpcRequest& request) {
  const std::string::size_type separator = request.method.find('_');
  if (separator == std::string::npos) return RpcResponse(MethodNotFound);
  const std::string family = request.method.substr(0, separator);
  const std::string name = request.method.substr(separator + 1);
  if (isLeadingPart(family, "kyt")) return kytApi->call(name, request.params);
  if (isLeadingPart(family, "net")) return netApi->call(name, request.params);
  return RpcResponse(MethodNotFound);
}

std::string RpcApi::handleRequest(const char* body) {
  const RpcRequest request(body);
  RpcResponse response(InternalError);
  if (!request.jsonrpc.empty() && request.jsonrpc[0] == '-') {
    // The parse or invalid-request error recorded by the request, or a
    // request whose own "jsonrpc" text begins with '-'.
    response = RpcResponse(RpcResponseError{request.jsonrpc, request.method});
  } else {
    try {
      response = handleCall(request);
    } catch (const std::exception& e) {
      // A failure below the method (the ledger's storage, memory) must not
      // end the server; the caller learns that the call failed.
      LOG(ERROR) << "RPC method failed: " << e.what();
      response = RpcResponse(InternalError);
    }
  }
  response.id = request.id;
  return std::move(response).toJsonString();
}

}  // namespace rpc
}  // namespace dev
