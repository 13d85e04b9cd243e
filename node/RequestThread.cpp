// The request thread: sends a requested block to the peer that asked, when
// this node holds it.
#include "node/Client.h"
#include "node/channelPop.h"
#include "p2p/BlockMessages.h"
#include "p2p/Host.h"

namespace dev {
namespace node {

using core::Blockheader;

void Client::requestLoop() {
  p2p::PeerInput<std::shared_ptr<Blockheader>> element;
  while (popUnlessClosing(closing, messages.getBlockChannel, element)) {
    if (!element.second) continue;
    std::shared_ptr<Block> block = blockchain->ledger().getBlock(element.second->getHash());
    if (!block) continue;
    p2p::NewBlockMsg reply("", std::move(block));
    host->tcpSend(element.first, &reply);
  }
}

}  // namespace node
}  // namespace dev
