// The vote-pool and punishment-pool threads: pool the peers' items whose
// seals verify and that the followed branch does not carry; peers' items
// are never passed on, so a vote counts only from the session of its maker.
#include "node/Client.h"
#include "node/channelPop.h"
#include "p2p/Session.h"

namespace dev {
namespace node {

using core::Punish;
using core::Vote;

void Client::votePoolLoop() {
  p2p::PeerInput<std::shared_ptr<Vote>> element;
  while (popUnlessClosing(closing, messages.voteChannel, element)) {
    const auto session = element.first.lock();
    // An honest peer sends only its own votes: one of another key (or from
    // a session gone meanwhile) is dropped, so no peer can fill the
    // proposer places with votes of keys it made up.
    if (!element.second || !session || element.second->getPublicKey() != session->nodeInfo.id)
      continue;
    blockchain->addVote(element.second);
  }
}

void Client::punishPoolLoop() {
  p2p::PeerInput<std::shared_ptr<Punish>> element;
  while (popUnlessClosing(closing, messages.punishChannel, element))
    if (element.second) blockchain->addPunish(element.second);
}

}  // namespace node
}  // namespace dev
