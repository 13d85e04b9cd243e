// The diversity rule of outbound dials: one outbound session per TCP
// endpoint (one listener answers every dial, so ids sharing an endpoint may
// all be one machine) and at most maxPerNetwork per /24 network outside
// loopback and private networks, so that one machine or hosting network
// cannot take the outbound slots however many table entries it holds.
//
// Built by the connect thread from the outbound sessions for one choice of
// node. Not thread-safe; a value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "p2p/NodeInfo.h"

namespace dev {
namespace p2p {

class OutboundSpread {
 public:
  // Outbound sessions one /24 network may hold: 2 of the 11, so the node
  // keeps most of its dials on other networks.
  static constexpr std::size_t maxPerNetwork = 2;

  // An outbound session to that peer is held.
  void add(const NodeInfo& peer);
  // Whether a dial to that node keeps the rule.
  bool allows(const NodeInfo& candidate) const;

 private:
  std::set<std::pair<std::string, uint16_t>> endpoints;
  std::map<std::string, std::size_t> networks;
};

}  // namespace p2p
}  // namespace dev
