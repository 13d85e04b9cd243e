// An event of the discovery table for the host's node-table thread: a node
// joined a bucket's entries, or a dead node was removed. The host's thread
// takes and discards them. Intentionally copyable.
#pragma once

#include <memory>

#include "p2p/Node.h"
#include "utils/Channel.h"

namespace dev {
namespace p2p {

struct NodeTableEvent {
  // Values of `kind`.
  static constexpr int nodeAdded = 0;
  static constexpr int nodeDead = 1;

  int kind = nodeAdded;
  std::shared_ptr<Node> node;
};

using NodeTableEventChannel = dev::utils::Channel<NodeTableEvent>;

}  // namespace p2p
}  // namespace dev
