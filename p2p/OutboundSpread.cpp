/*
 * Tallies held sessions by endpoint and network; candidates are tested against both tallies.
 */
#include "p2p/OutboundSpread.h"

#include "p2p/NetworkGroup.h"

namespace dev {
namespace p2p {

void OutboundSpread::add(const NodeInfo& peer) {
  endpoints.emplace(peer.ip, peer.tcpPort);
  if (!exemptFromNetworkLimits(peer.ip)) ++networks[networkOf(peer.ip)];
}

bool OutboundSpread::allows(const NodeInfo& candidate) const {
  // Checked before the exemption, so a repeated endpoint is refused even on an exempt address.
  if (endpoints.count({candidate.ip, candidate.tcpPort})) return false;
  if (exemptFromNetworkLimits(candidate.ip)) return true;
  const auto found = networks.find(networkOf(candidate.ip));
  return found == networks.end() || found->second < maxPerNetwork;
}

}  // namespace p2p
}  // namespace dev
