// The block thread: stores the blocks peers (and the block fetcher) hand
// in, and passes the fresh ones on while the node is in step.
#include "node/BlockFetcher.h"
#include "node/Client.h"
#include "node/channelPop.h"
#include "p2p/Host.h"

namespace dev {
namespace node {

namespace {

// A block older than this by our clock is not announced again: the peers
// that are in step have it already, and passing it on would only echo it
// around the network.
constexpr uint64_t kAnnounceAge = 3;

}  // namespace

void Client::blockLoop() {
  p2p::PeerInput<std::shared_ptr<Block>> element;
  while (popUnlessClosing(closing, messages.newBlockChannel, element)) {
    // A peer whose block was stored is one the host keeps (an inbound
    // session that delivers nothing useful may give way to a newcomer).
    // A missing parent signalled while this block is handled is its sender's.
    blockFetcher->noteBlockSender(element.first);
    if (element.second && handleNewBlock(element.second)) host->onStoredBlock(element.first);
  }
}

bool Client::handleNewBlock(const std::shared_ptr<Block>& block) const {
  // A block refused for good before costs nothing, not even the punishment
  // check.
  if (blockchain->refusedBefore(*block)) return false;
  const core::Acceptance outcome = blockchain->acceptNewBlock(block, true);
  if (outcome != core::Acceptance::Stored) {
    // Only a block whose header seal held names a height worth a look: junk
    // with a made-up hash or signature must not make the node read the
    // blocks of any height it likes.
    if (outcome == core::Acceptance::Refused || outcome == core::Acceptance::StoredBefore)
      punishCheck(block->getHeight());
    return false;
  }
  if (!status.inStep()) return true;
  // A block stamped ahead of our second (the time check lets in up to one
  // slot) is fresh: its age counts as 0, never as a wrapped difference.
  const uint64_t now = clock->nowSeconds();
  const uint64_t stamped = block->getHeader()->getTimestamp();
  const uint64_t age = stamped >= now ? 0 : now - stamped;
  if (age <= kAnnounceAge) announce(block);
  return true;
}

void Client::announce(const std::shared_ptr<Block>& block) const {
  messages.broadcastHeaderChannel.push(block->getHeader());
}

}  // namespace node
}  // namespace dev
