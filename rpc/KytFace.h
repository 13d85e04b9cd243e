// The chain method family ("kyt_..."): the node's version, its
// synchronisation state, blocks by height, index and hash, the items inside
// a block, and the submission of a transaction. Called on the HTTP worker
// thread only.
//
// Each method takes the request's params and answers a result (null when
// nothing was found) or InvalidParams when the params lack the form it needs.
#pragma once

#include <json/value.h>

#include "rpc/BaseApi.h"

namespace dev {
namespace rpc {

class KytFace : public BaseApi {
 public:
  // The version text's "label: value" lines as members; params ignored.
  virtual RpcResponse version(const Json::Value& params) = 0;
  // {"currentBlockHeight", "status"}; params ignored.
  virtual RpcResponse syncing(const Json::Value& params) = 0;
  // {"data": hex}: seals a transaction with the node key and hands it to the
  // node; its hash, or InternalError when the node does not take it in time.
  virtual RpcResponse sendTransaction(const Json::Value& params) = 0;
  // [n]: the blocks at that height / with that index, or null.
  virtual RpcResponse getBlocksByHeight(const Json::Value& params) = 0;
  virtual RpcResponse getBlocksByIndex(const Json::Value& params) = 0;
  // [hash]: the block, or null.
  virtual RpcResponse getBlockByHash(const Json::Value& params) = 0;
  // [hash]: the number of items of a kind as "0x" hex, or null.
  virtual RpcResponse getBlockTransactionCountByHash(const Json::Value& params) = 0;
  virtual RpcResponse getBlockVoteCountByHash(const Json::Value& params) = 0;
  virtual RpcResponse getBlockPunishCountByHash(const Json::Value& params) = 0;
  // [hash, i]: item i of a kind in the block, or null.
  virtual RpcResponse getTransactionByBlockHashAndIndex(const Json::Value& params) = 0;
  virtual RpcResponse getVoteByBlockHashAndIndex(const Json::Value& params) = 0;
  virtual RpcResponse getPunishByBlockHashAndIndex(const Json::Value& params) = 0;
};

}  // namespace rpc
}  // namespace dev
