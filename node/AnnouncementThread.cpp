// The announcement thread: asks the announcing peer for a block this node
// lacks, at most once a second per block.
#include "node/Client.h"
#include "node/RequestRecord.h"
#include "node/channelPop.h"
#include "p2p/BlockMessages.h"
#include "p2p/Host.h"

namespace dev {
namespace node {

using core::Blockheader;

void Client::announcementLoop() {
  RequestRecord recent;
  p2p::PeerInput<std::shared_ptr<Blockheader>> element;
  while (popUnlessClosing(closing, messages.blockInvChannel, element)) {
    const std::shared_ptr<Blockheader>& header = element.second;
    if (!header || blockchain->ledger().blockExist(header->getHash())) continue;
    if (!recent.shouldRequest(header->getHash().toString(), clock->nowNanoseconds())) continue;
    // Sent only while that session is still registered for its node.
    p2p::GetBlockMsg request("", header);
    host->tcpSend(element.first, &request);
  }
}

}  // namespace node
}  // namespace dev
