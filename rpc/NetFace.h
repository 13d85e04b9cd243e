// The network method family ("net_..."): the node's listening ports and HTTP
// settings. Called on the HTTP worker thread only.
#pragma once

#include <json/value.h>

#include "rpc/BaseApi.h"

namespace dev {
namespace rpc {

class NetFace : public BaseApi {
 public:
  // {"TCP", "UDP"} ports, plus "HTTP Addr" and "HTTP Port" when HTTP is on;
  // params are ignored.
  virtual RpcResponse listening(const Json::Value& params) = 0;
};

}  // namespace rpc
}  // namespace dev
