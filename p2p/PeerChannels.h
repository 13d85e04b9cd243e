// The channels through which the layer above the host (the node's message
// handler) hands peer input to its consumers, and the session reference
// that every received message carries (MessageHandler.h).
//
// Each element pairs the session that delivered the item with the item. The
// session is held weakly: the element does not keep the session alive, and a
// reply through Host::tcpSend reaches that very session while it is
// registered, never another that happens to reuse its memory. Local input (a
// transaction submitted over JSON-RPC) carries an empty reference.
//
// All are unbuffered rendezvous channels: a push waits until a consumer has
// taken the element, and both sides return at once after close().
#pragma once

#include <memory>
#include <utility>

#include "utils/Channel.h"

namespace dev {
namespace core {
class Block;
class Blockheader;
class Transaction;
class Vote;
class Punish;
}  // namespace core

namespace p2p {

class Session;
class RequestSyncMsg;
class ResponseSyncMsg;

// The sender of a peer-input element; empty for local input.
using SessionRef = std::weak_ptr<Session>;

template <typename Item>
using PeerInput = std::pair<SessionRef, Item>;

template <typename Item>
using PeerInputChannel = dev::utils::Channel<PeerInput<Item>>;

using BlockChannel = PeerInputChannel<std::shared_ptr<core::Block>>;
using HeaderChannel = PeerInputChannel<std::shared_ptr<core::Blockheader>>;
using TransactionChannel = PeerInputChannel<std::shared_ptr<core::Transaction>>;
using VoteChannel = PeerInputChannel<std::shared_ptr<core::Vote>>;
using PunishChannel = PeerInputChannel<std::shared_ptr<core::Punish>>;
using RequestSyncChannel = PeerInputChannel<RequestSyncMsg>;
using ResponseSyncChannel = PeerInputChannel<ResponseSyncMsg>;

}  // namespace p2p
}  // namespace dev
