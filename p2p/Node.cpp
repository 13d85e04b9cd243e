/*
 * Gives each Node its own NodeInfo and formats its log line from the current fields, so an ip
 * replaced after parsing shows there even though enode keeps the old one.
 */
#include "p2p/Node.h"

#include <utility>

#include "crypto/KeyFace.h"

namespace dev {
namespace p2p {

Node::Node(const std::string& text) : nodeInfo(std::make_shared<NodeInfo>(text)) {}

Node::Node(NodeInfo info) : nodeInfo(std::make_shared<NodeInfo>(std::move(info))) {}

utils::bytes<64> Node::calculateNodeID(const crypto::KeyFace* key) {
  return key->getPublicKey();
}

std::string Node::info() const {
  return "address: " + nodeInfo->ip + ":" + std::to_string(nodeInfo->udpPort) +
         ", nodeID: " + nodeInfo->id.toString();
}

}  // namespace p2p
}  // namespace dev
