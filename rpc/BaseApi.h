// The common base of the JSON-RPC method families: one family answers every
// method of its family word. Called by RpcApi on the HTTP worker thread only.
// Neither copyable nor movable; a family lives as long as its server.
#pragma once

#include <string>

#include <json/value.h>

#include "rpc/RpcResponse.h"

namespace dev {
namespace rpc {

class BaseApi {
 public:
  BaseApi() = default;
  BaseApi(const BaseApi&) = delete;
  BaseApi& operator=(const BaseApi&) = delete;
  virtual ~BaseApi() = default;

  // The response of the method `name` (family word and '_' removed) to
  // `params`; MethodNotFound for a name the family does not know.
  virtual RpcResponse call(const std::string& name, const Json::Value& params) = 0;
};

}  // namespace rpc
}  // namespace dev
