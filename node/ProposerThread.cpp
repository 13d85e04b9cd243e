// The proposer thread: builds, stores and announces this node's block for
// each height the consensus engine names.
#include "node/Client.h"
#include "node/channelPop.h"

namespace dev {
namespace node {

void Client::proposerLoop() {
  uint64_t height = 0;
  while (popUnlessClosing(closing, proposeChannel, height)) proposeNewBlock(height);
}

void Client::proposeNewBlock(uint64_t height) const {
  const std::shared_ptr<Block> block = blockchain->engine().proposeNewBlock(height);
  if (!block) return;
  // Neither status nor age is tested: the engine names heights only while
  // the node is in step.
  if (blockchain->storageNewBlock(block, false)) announce(block);
}

}  // namespace node
}  // namespace dev
