// Version 1 of the chain family. Reads the client through a weak reference,
// locked for each call (an expired client answers InternalError), and the
// version text of dev::utils::version. Called on the HTTP worker thread only.
//
// Hex parameters are never refused: a block hash is read as 64 hex digits
// (optional "0x", left-padded with '0', only the first 64 used), transaction
// data likewise as 128. Neither copyable nor movable.
#pragma once

#include <memory>
#include <string>

#include "rpc/ClientFace.h"
#include "rpc/KytFace.h"

namespace dev {
namespace rpc {

class KytV1 : public KytFace {
 public:
  explicit KytV1(std::weak_ptr<ClientFace> client);

  // The method whose name equals `name` exactly (case-sensitive), or
  // MethodNotFound.
  RpcResponse call(const std::string& name, const Json::Value& params) override;

  RpcResponse version(const Json::Value& params) override;
  RpcResponse syncing(const Json::Value& params) override;
  // Waits at most 5 seconds for the node to take the transaction.
  RpcResponse sendTransaction(const Json::Value& params) override;
  RpcResponse getBlocksByHeight(const Json::Value& params) override;
  RpcResponse getBlocksByIndex(const Json::Value& params) override;
  RpcResponse getBlockByHash(const Json::Value& params) override;
  RpcResponse getBlockTransactionCountByHash(const Json::Value& params) override;
  RpcResponse getBlockVoteCountByHash(const Json::Value& params) override;
  RpcResponse getBlockPunishCountByHash(const Json::Value& params) override;
  RpcResponse getTransactionByBlockHashAndIndex(const Json::Value& params) override;
  RpcResponse getVoteByBlockHashAndIndex(const Json::Value& params) override;
  RpcResponse getPunishByBlockHashAndIndex(const Json::Value& params) override;

 private:
  const std::weak_ptr<ClientFace> client;
  // The version text last split and its members: the text is set once at
  // start-up, so it is split once, not per request.
  std::string versionText;
  Json::Value versionResult;
};

}  // namespace rpc
}  // namespace dev
