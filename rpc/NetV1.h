// Version 1 of the network family. Reads the client through a weak
// reference, locked for each call; an expired client answers InternalError.
// Called on the HTTP worker thread only. Neither copyable nor movable.
#pragma once

#include <memory>
#include <string>

#include "rpc/ClientFace.h"
#include "rpc/NetFace.h"

namespace dev {
namespace rpc {

class NetV1 : public NetFace {
 public:
  explicit NetV1(std::weak_ptr<ClientFace> client);

  // "listening" (exactly) reaches listening(); any other name MethodNotFound.
  RpcResponse call(const std::string& name, const Json::Value& params) override;
  RpcResponse listening(const Json::Value& params) override;

 private:
  const std::weak_ptr<ClientFace> client;
};

}  // namespace rpc
}  // namespace dev
