// The vote-pool and punishment-pool threads: pool the peers' items whose
// seals verify; peers' items are never passed on.
#include "node/channelPop.h"
#include "node/Client.h"

namespace dev {
namespace core {

void Client::votePoolLoop() {
  p2p::PeerInput<std::shared_ptr<Vote>> element;
  while (popUnlessClosing(closing, voteChannel, element))
    if (element.second) blockchain->votePool().add(element.second);
}

void Client::punishPoolLoop() {
  p2p::PeerInput<std::shared_ptr<Punish>> element;
  while (popUnlessClosing(closing, punishChannel, element))
    if (element.second) blockchain->punishPool().add(element.second);
}

}  // namespace core
}  // namespace dev
