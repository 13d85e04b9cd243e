/*
 * Answers the network family's one method: call() matches its name, and listening() builds an
 * object from the client's ports, holding the locked client until it returns.
 */
#include "rpc/NetV1.h"

#include <utility>

namespace dev {
namespace rpc {

NetV1::NetV1(std::weak_ptr<ClientFace> client) : client(std::move(client)) {}

RpcResponse NetV1::call(const std::string& name, const Json::Value& params) {
  if (name == "listening") return listening(params);
  return RpcResponse(MethodNotFound);
}

RpcResponse NetV1::listening(const Json::Value& /*params*/) {
  const std::shared_ptr<ClientFace> node = client.lock();
  if (!node) return RpcResponse(InternalError);
  Json::Value result(Json::objectValue);
  result["TCP"] = node->tcpPort();
  result["UDP"] = node->udpPort();
  // With HTTP off both keys are absent, not null.
  if (node->http()) {
    result["HTTP Addr"] = node->httpAddr();
    result["HTTP Port"] = node->httpPort();
  }
  return RpcResponse(std::move(result));
}

}  // namespace rpc
}  // namespace dev
