// The vote thread: one new vote of this node per round signal while the
// node is in step, broadcast and pooled.
#include "node/Client.h"
#include "node/channelPop.h"
#include "p2p/Host.h"

namespace dev {
namespace node {

using core::Vote;

void Client::voteLoop() {
  bool signal = false;  // the value is not used
  while (popUnlessClosing(closing, roundChannel, signal)) {
    if (!status.inStep()) continue;
    auto vote = std::make_shared<Vote>(key, "");
    messages.broadcastVotes.push(vote);
    blockchain->addVote(vote);
  }
}

}  // namespace node
}  // namespace dev
