// A node's identity: its 64-byte node id (its public key), IPv4 address, TCP
// port (peer protocol), UDP port (discovery) and the node address text
//   "enode://" <128 lowercase hex digits of the id> "@" <ip> ":" <tcpPort>
// with "?discport=" <udpPort> appended when the UDP port differs.
//
// Used by the host (its own identity), the discovery table and handler, the
// handshake, sessions and the block fetcher. A plain value, freely copied;
// not locked: each value is private to one thread or only read once shared.
// `enode` is computed once, when the value is built, and never recomputed:
// the discovery handler may later replace `ip` by a datagram's source address.
// Address octets are decimal without leading zeros, so every reader (the
// TCP connect, the UDP send) takes an accepted address for the same one;
// ports are 1 to 5 digits, so every text this class prints reads back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "utils/bytes.h"

namespace dev {
namespace p2p {

class NodeInfo {
 public:
  // The port a text without a port part stands for.
  static constexpr uint16_t defaultPort = 30303;
  // Longer texts are refused unread: a valid text has at most 173 characters,
  // and the pattern matcher's cost grows with the input.
  static constexpr std::size_t maxTextLength = 256;

  // The address text of the four values (canonical form).
  static std::string calculateEnodeID(const utils::bytes<64>& id, const std::string& ip,
                                      uint16_t tcpPort, uint16_t udpPort);

  // Parses an address text; never throws. A text that is refused (too long,
  // no match, an address octet above 255 or written with a leading zero, a
  // port outside 1-65535) logs INFO "Invalid nodeInfo: <text>" and gives a
  // zero id, an empty ip and both ports 30303. `enode` is rebuilt from the
  // parsed values, not copied from `text`.
  explicit NodeInfo(const std::string& text);
  // The same parse without the log line: empty when the text is refused.
  // For callers that bound the lines a peer's texts may cause.
  static std::optional<NodeInfo> parse(const std::string& text);
  // The INFO line of a refused text: "Invalid nodeInfo: <text>", escaped.
  static void logInvalid(const std::string& text);
  // Built from its fields; `enode` = calculateEnodeID of them.
  NodeInfo(const utils::bytes<64>& id, const std::string& ip, uint16_t tcpPort, uint16_t udpPort);

  utils::bytes<64> id;
  std::string ip;
  uint16_t tcpPort = defaultPort;
  uint16_t udpPort = defaultPort;
  std::string enode;
};

}  // namespace p2p
}  // namespace dev
