/*
 * Answers the chain methods: call() finds a method by its name in a table and passes it the
 * request's params. Methods that need params check their form first, then lock the weak client,
 * then ask the node, so malformed params answer InvalidParams even when the client is gone. The
 * locked pointer keeps the client alive until the method returns. Blocks and their items are
 * answered as ready JSON text, smaller results as Json values. The split version text is cached in
 * members without a mutex, which holds only while calls come from one thread.
 */
#include "rpc/KytV1.h"

#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

#include <glog/logging.h>

#include "core/Block.h"
#include "core/Transaction.h"
#include "core/blockJsonText.h"
#include "rpc/versionFields.h"
#include "utils/bytes.h"
#include "utils/hex.h"
#include "utils/version.h"

namespace dev {
namespace rpc {

namespace {

// The HTTP worker serves every request one at a time; a transaction thread
// that does not take a submission within this time must not stall them all.
constexpr std::chrono::milliseconds kTransactionHandOver{5000};

using BlockPtr = ClientFace::BlockPtr;

// jsoncpp judges the value, not its spelling: 5 and 5.0 pass, while -1, 5.5 and the string "5" do
// not. What passes can be read with asUInt64() without an exception.
bool isNonNegativeInteger(const Json::Value& value) {
  return value.isUInt64();
}

// A non-empty array whose first element is a string / a non-negative integer.
bool firstIsString(const Json::Value& params) {
  // isArray() has to come first, since jsoncpp raises an error when an object or a string is
  // indexed by number. Elements after the first are ignored.
  return params.isArray() && !params.empty() && params[0].isString();
}
bool firstIsNonNegativeInteger(const Json::Value& params) {
  return params.isArray() && !params.empty() && isNonNegativeInteger(params[0]);
}
// Exactly [string, non-negative integer].
bool isHashAndIndex(const Json::Value& params) {
  return params.isArray() && params.size() == 2 && params[0].isString() &&
         isNonNegativeInteger(params[1]);
}

// Callers check that params[0] is a string beforehand; asString() would also turn a number or a
// boolean into text.
utils::h256 hashParam(const Json::Value& params) {
  return utils::h256(params[0].asString());
}

// Block answers are written straight from the objects (no JSON tree).
RpcResponse blockList(const std::vector<BlockPtr>& blocks) {
  return RpcResponse::withResultText(core::blockListJsonText(blocks));
}

template <typename List>
RpcResponse itemAt(const List& items, uint64_t index) {
  // The index is compared at its full 64 bits before the cast below narrows it to size_t, so a
  // huge one cannot wrap round to a real item. With three items, index 2 answers the last and
  // index 3 answers null.
  if (index >= items.size()) return RpcResponse(Json::Value());
  return RpcResponse::withResultText(core::itemJsonText(*items[static_cast<std::size_t>(index)]));
}

// A status outside 0 to 2 still gets an answer, "unknown", so a status added to the client needs
// its own case here.
const char* statusText(int status) {
  switch (status) {
    case 0:
      return "synced";
    case 1:
      return "unsynced";
    case 2:
      return "syncing";
    default:
      return "unknown";
  }
}

}  // namespace

// Inside the parentheses `client` is the parameter, which hides the member of the same name.
KytV1::KytV1(std::weak_ptr<ClientFace> client) : client(std::move(client)) {}

RpcResponse KytV1::call(const std::string& name, const Json::Value& params) {
  using Method = RpcResponse (KytV1::*)(const Json::Value&);
  // Built once, on the first call. A new method can be reached only after it gets a row here.
  static const std::pair<const char*, Method> methods[] = {
      {"version", &KytV1::version},
      {"syncing", &KytV1::syncing},
      {"sendTransaction", &KytV1::sendTransaction},
      {"getBlocksByHeight", &KytV1::getBlocksByHeight},
      {"getBlocksByIndex", &KytV1::getBlocksByIndex},
      {"getBlockByHash", &KytV1::getBlockByHash},
      {"getBlockTransactionCountByHash", &KytV1::getBlockTransactionCountByHash},
      {"getBlockVoteCountByHash", &KytV1::getBlockVoteCountByHash},
      {"getBlockPunishCountByHash", &KytV1::getBlockPunishCountByHash},
      {"getTransactionByBlockHashAndIndex", &KytV1::getTransactionByBlockHashAndIndex},
      {"getVoteByBlockHashAndIndex", &KytV1::getVoteByBlockHashAndIndex},
      {"getPunishByBlockHashAndIndex", &KytV1::getPunishByBlockHashAndIndex},
  };
  for (const auto& method : methods) {
    if (name == method.first) return (this->*method.second)(params);
  }
  return RpcResponse(MethodNotFound);
}

RpcResponse KytV1::version(const Json::Value& /*params*/) {
  // The null test covers the first call, when no split has been stored yet; after that the text is
  // split again only if it differs from the stored one.
  if (versionResult.isNull() || versionText != utils::version) {
    versionText = utils::version;
    versionResult = versionFields(versionText);
  }
  // Passed without std::move, so the cached members stay in place for the next call.
  return RpcResponse(versionResult);
}

RpcResponse KytV1::syncing(const Json::Value& /*params*/) {
  const std::shared_ptr<ClientFace> node = client.lock();
  if (!node) return RpcResponse(InternalError);
  Json::Value result(Json::objectValue);
  result["status"] = statusText(node->syncStatus());
  result["currentBlockHeight"] = Json::UInt64(node->ledgerHeight());
  return RpcResponse(std::move(result));
}

RpcResponse KytV1::sendTransaction(const Json::Value& params) {
  // Unlike the other methods, this one takes its params as an object; isMember() may only be asked
  // of an object or null, hence the order.
  if (!params.isObject() || !params.isMember("data")) return RpcResponse(InvalidParams);
  const Json::Value& data = params["data"];
  // asString() throws on an array or an object; refusing them here makes the answer InvalidParams
  // instead of an exception leaving the method.
  if (data.isArray() || data.isObject()) return RpcResponse(InvalidParams);
  const std::shared_ptr<ClientFace> node = client.lock();
  if (!node) return RpcResponse(InternalError);

  // A string as it is, a number or boolean as its JSON text, null as "".
  auto transaction = std::make_shared<core::Transaction>(utils::bytes<64>(data.asString()));
  transaction->seal(&node->nodeKey());
  // Taken after sealing and before the pointer is moved into submitTransaction, because both the
  // log line and the answer still need the hash.
  const utils::h256 hash = transaction->getHash();
  if (!node->submitTransaction(std::move(transaction), kTransactionHandOver)) {
    LOG(ERROR) << "sendTransaction: the node did not take transaction " << hash.toString(true)
               << " within " << kTransactionHandOver.count() << " ms";
    return RpcResponse(InternalError);
  }
  return RpcResponse(Json::Value(hash.toString(true)));
}

RpcResponse KytV1::getBlocksByHeight(const Json::Value& params) {
  if (!firstIsNonNegativeInteger(params)) return RpcResponse(InvalidParams);
  const std::shared_ptr<ClientFace> node = client.lock();
  if (!node) return RpcResponse(InternalError);
  // An empty list is passed on like any other, so core::blockListJsonText decides what a height
  // without blocks answers.
  return blockList(node->getBlocksByHeight(params[0].asUInt64()));
}

RpcResponse KytV1::getBlocksByIndex(const Json::Value& params) {
  if (!firstIsNonNegativeInteger(params)) return RpcResponse(InvalidParams);
  const std::shared_ptr<ClientFace> node = client.lock();
  if (!node) return RpcResponse(InternalError);
  return blockList(node->getBlocksByIndex(params[0].asUInt64()));
}

RpcResponse KytV1::getBlockByHash(const Json::Value& params) {
  if (!firstIsString(params)) return RpcResponse(InvalidParams);
  const std::shared_ptr<ClientFace> node = client.lock();
  if (!node) return RpcResponse(InternalError);
  const BlockPtr block = node->getBlock(hashParam(params));
  // An unknown hash is a successful call with a null result, not an error.
  if (!block) return RpcResponse(Json::Value());
  return RpcResponse::withResultText(core::blockJsonText(*block));
}

namespace {

// The shared body of the three count methods: `count` of the block, or null.
template <typename Count>
RpcResponse countByHash(const std::weak_ptr<ClientFace>& client, const Json::Value& params,
                        Count count) {
  if (!firstIsString(params)) return RpcResponse(InvalidParams);
  const std::shared_ptr<ClientFace> node = client.lock();
  if (!node) return RpcResponse(InternalError);
  const BlockPtr block = node->getBlock(hashParam(params));
  if (!block) return RpcResponse(Json::Value());
  // A block without such items answers zero in hex, which the caller can tell from the null of an
  // unknown block.
  return RpcResponse(Json::Value(utils::uint64ToHex(count(*block), true)));
}

// The shared body of the three item methods: item i of `items`, or null.
template <typename Items>
RpcResponse itemByHashAndIndex(const std::weak_ptr<ClientFace>& client, const Json::Value& params,
                               Items items) {
  // Exactly two elements are required here, whereas the count methods ignore whatever follows the
  // hash.
  if (!isHashAndIndex(params)) return RpcResponse(InvalidParams);
  const std::shared_ptr<ClientFace> node = client.lock();
  if (!node) return RpcResponse(InternalError);
  const BlockPtr block = node->getBlock(hashParam(params));
  if (!block) return RpcResponse(Json::Value());
  // The list is reached through a reference, so `block` has to stay in scope until itemAt has
  // written the item's text.
  return itemAt(items(*block), params[1].asUInt64());
}

}  // namespace

RpcResponse KytV1::getBlockTransactionCountByHash(const Json::Value& params) {
  return countByHash(client, params,
                     [](const core::Block& b) { return uint64_t(b.getTransactions().size()); });
}

RpcResponse KytV1::getBlockVoteCountByHash(const Json::Value& params) {
  return countByHash(client, params,
                     [](const core::Block& b) { return uint64_t(b.getVotes().size()); });
}

RpcResponse KytV1::getBlockPunishCountByHash(const Json::Value& params) {
  return countByHash(client, params,
                     [](const core::Block& b) { return uint64_t(b.getPunishes().size()); });
}

RpcResponse KytV1::getTransactionByBlockHashAndIndex(const Json::Value& params) {
  // The explicit `const auto&` return type hands the list on by reference; a lambda without it
  // would return a copy of the whole list to answer one item.
  return itemByHashAndIndex(
      client, params, [](const core::Block& b) -> const auto& { return b.getTransactions(); });
}

RpcResponse KytV1::getVoteByBlockHashAndIndex(const Json::Value& params) {
  return itemByHashAndIndex(
      client, params, [](const core::Block& b) -> const auto& { return b.getVotes(); });
}

RpcResponse KytV1::getPunishByBlockHashAndIndex(const Json::Value& params) {
  return itemByHashAndIndex(
      client, params, [](const core::Block& b) -> const auto& { return b.getPunishes(); });
}

}  // namespace rpc
}  // namespace dev
