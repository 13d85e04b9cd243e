// The network an IPv4 address belongs to, for the diversity rules of the
// discovery table and of outbound dials: one machine or one hosting network
// may hold only a small share of either.
//
// Used by the discovery table and connection management. Pure; thread-safe.
#pragma once

#include <string>

namespace dev {
namespace p2p {

// The /24 network of a dotted IPv4 text, as its first three octets
// ("10.1.2"); a text that is no IPv4 address is its own network.
std::string networkOf(const std::string& ip);

// Loopback (127/8) and private (10/8, 172.16/12, 192.168/16) addresses: a
// local network puts all its nodes on one or a few such networks, so the
// per-network limits do not apply to them (the endpoint rule still does).
bool exemptFromNetworkLimits(const std::string& ip);

}  // namespace p2p
}  // namespace dev
