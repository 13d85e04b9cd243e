// The request thread: sends a requested block to the peer that asked, when
// this node holds it and that peer has taken what it was sent before.
#include <cstddef>

#include "node/Client.h"
#include "node/channelPop.h"
#include "p2p/BlockMessages.h"
#include "p2p/Host.h"
#include "p2p/Session.h"

namespace dev {
namespace node {

using core::Blockheader;

namespace {

// A block request is answered only while less than this is handed to the
// asking peer's session and not yet written; others are dropped unread. A
// peer that asks for a large block again and again, reading or not, then
// holds at most one answer in flight and this much besides: a reading peer
// gets blocks as fast as it takes them, one that does not read gets one.
// An honest peer asks for a block when it is announced and has read the
// small broadcasts before it, so its requests find far less waiting.
constexpr std::size_t kAnswerBacklog = 1u << 20;

// Whether the asking session is still there and has room for an answer.
bool hasRoom(const p2p::SessionRef& asking) {
  const std::shared_ptr<p2p::Session> session = asking.lock();
  return session && session->unwrittenBytes() < kAnswerBacklog;
}

}  // namespace

void Client::requestLoop() {
  p2p::PeerInput<std::shared_ptr<Blockheader>> element;
  while (popUnlessClosing(closing, messages.getBlockChannel, element)) {
    if (!element.second || !hasRoom(element.first)) continue;
    // The stored record is sent as it is: the block is neither read nor
    // written again for each peer that asks.
    std::string record = blockchain->ledger().getBlockRecord(element.second->getHash());
    if (record.empty()) continue;
    p2p::StoredBlockMsg reply("", std::move(record));
    host->tcpSend(element.first, &reply);
  }
}

}  // namespace node
}  // namespace dev
