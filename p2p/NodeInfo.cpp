#include "p2p/NodeInfo.h"

#include <algorithm>
#include <regex>

#include <glog/logging.h>

#include "utils/logText.h"

namespace dev {
namespace p2p {

namespace {

// The node address text. Groups: 1 scheme, 2 id digits, 3 address, 4 port
// part, 5 ":" and TCP port, 6 "?discport=" and UDP port, 7 UDP port digits.
// Number ranges are checked after the match.
const std::regex rx(
    R"(^(enode://)([\dabcdef]{128})@(\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3})((:\d{1,5})(\?discport=(\d{1,5}))?)?$)",
    std::regex::ECMAScript);

constexpr int maxOctet = 255;
constexpr int minPort = 1;
constexpr int maxPort = 65535;

// Every dotted part of a matched address is at most 255 and has no leading
// zero: inet_addr would read "010" as octal 8, an Asio address refuses it.
bool octetsCanonical(const std::string& address) {
  std::size_t start = 0;
  while (start <= address.size()) {
    const std::size_t dot = std::min(address.find('.', start), address.size());
    const std::string octet = address.substr(start, dot - start);
    if (std::stoi(octet) > maxOctet || (octet.size() > 1 && octet[0] == '0')) return false;
    start = dot + 1;
  }
  return true;
}

// The port of matched digits, or -1 when it is outside 1-65535.
int portOf(const std::string& digits) {
  const int port = std::stoi(digits);
  return port >= minPort && port <= maxPort ? port : -1;
}

}  // namespace

std::string NodeInfo::calculateEnodeID(const utils::bytes<64>& id, const std::string& ip,
                                       uint16_t tcpPort, uint16_t udpPort) {
  std::string text = "enode://" + id.toString() + "@" + ip + ":" + std::to_string(tcpPort);
  if (udpPort != tcpPort) text += "?discport=" + std::to_string(udpPort);
  return text;
}

NodeInfo::NodeInfo(const utils::bytes<64>& id, const std::string& ip, uint16_t tcpPort,
                   uint16_t udpPort)
    : id(id),
      ip(ip),
      tcpPort(tcpPort),
      udpPort(udpPort),
      enode(calculateEnodeID(id, ip, tcpPort, udpPort)) {}

std::optional<NodeInfo> NodeInfo::parse(const std::string& text) {
  std::smatch match;
  if (text.size() > maxTextLength || !std::regex_match(text, match, rx) ||
      !octetsCanonical(match[3].str())) {
    return std::nullopt;
  }
  int tcp = defaultPort;
  int udp = defaultPort;
  if (match[5].matched) udp = tcp = portOf(match[5].str().substr(1));
  if (match[7].matched) udp = portOf(match[7].str());
  if (tcp < 0 || udp < 0) return std::nullopt;
  return NodeInfo(utils::bytes<64>(match[2].str()), match[3].str(), static_cast<uint16_t>(tcp),
                  static_cast<uint16_t>(udp));
}

void NodeInfo::logInvalid(const std::string& text) {
  LOG(INFO) << "Invalid nodeInfo: " << utils::forLog(text);
}

NodeInfo::NodeInfo(const std::string& text)
    : NodeInfo(utils::bytes<64>(), std::string(), defaultPort, defaultPort) {
  std::optional<NodeInfo> parsed = parse(text);
  if (parsed) {
    *this = std::move(*parsed);
  } else {
    logInvalid(text);
  }
}

}  // namespace p2p
}  // namespace dev
