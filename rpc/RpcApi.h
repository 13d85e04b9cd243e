// The method dispatch of the JSON-RPC server: turns a request body into the
// response body, routing each method to the chain family ("kyt") or the
// network family ("net").
//
// Created once by RpcServer, which owns it; used only on the HTTP worker
// thread. Neither copyable nor movable.
#pragma once

#include <memory>
#include <string>

#include "rpc/KytFace.h"
#include "rpc/NetFace.h"
#include "rpc/RpcRequest.h"
#include "rpc/RpcResponse.h"

namespace dev {
namespace rpc {

class RpcApi {
 public:
  RpcApi(std::unique_ptr<KytFace> kytApi, std::unique_ptr<NetFace> netApi);
  RpcApi(const RpcApi&) = delete;
  RpcApi& operator=(const RpcApi&) = delete;

  // Routes by the family word before the first '_': empty or a leading part
  // of "kyt" selects the chain family, a leading part of "net" the network
  // family; anything else, or no '_', answers MethodNotFound.
  RpcResponse handleCall(const RpcRequest& request);

  // The HTTP body answering `body` (read up to its first NUL): the compact
  // response text with the request's id. Never throws: a method that fails
  // with an exception answers InternalError and logs an ERROR line.
  std::string handleRequest(const char* body);

 private:
  const std::unique_ptr<KytFace> kytApi;
  const std::unique_ptr<NetFace> netApi;
};

}  // namespace rpc
}  // namespace dev
