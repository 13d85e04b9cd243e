// Fuzzes the node address parser with arbitrary text.
//
// No input may crash it. A text it accepts gives a value whose stored text is
// the canonical form of the parsed fields; that text is accepted in turn, to
// the same fields, and prints back to itself. An accepted address reads the
// same to inet_addr (the UDP send) and inet_pton (the TCP connect).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <arpa/inet.h>
#include <glog/logging.h>

#include "p2p/NodeInfo.h"

using dev::p2p::NodeInfo;

namespace {

void check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "check failed: %s\n", what);
    abort();
  }
}

// An accepted text that names its TCP port, names a UDP port only when it
// differs, and writes no port with a leading zero is its own canonical form.
bool writtenCanonically(const std::string& text, const NodeInfo& info) {
  const std::string ports = text.substr(text.find('@') + 1 + info.ip.size());
  const bool discport = ports.find('?') != std::string::npos;
  return !ports.empty() && ports.find(":0") == std::string::npos &&
         ports.find("=0") == std::string::npos && discport == (info.tcpPort != info.udpPort);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FLAGS_minloglevel = google::GLOG_ERROR;  // every refusal writes a line
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const NodeInfo info(text);
  check(info.enode == NodeInfo::calculateEnodeID(info.id, info.ip, info.tcpPort, info.udpPort),
        "stored text is not the canonical form");
  if (info.ip.empty()) {  // refused
    check(info.id.isZero() && info.tcpPort == NodeInfo::defaultPort &&
              info.udpPort == NodeInfo::defaultPort,
          "a refused text left fields set");
    return 0;
  }
  check(text.size() <= NodeInfo::maxTextLength, "an overlong text was accepted");
  in_addr tcp{};
  check(inet_pton(AF_INET, info.ip.c_str(), &tcp) == 1, "an accepted address does not connect");
  check(inet_addr(info.ip.c_str()) == tcp.s_addr, "UDP and TCP read the address differently");
  const NodeInfo again(info.enode);
  check(again.id == info.id && again.ip == info.ip && again.tcpPort == info.tcpPort &&
            again.udpPort == info.udpPort,
        "the canonical text reads to other fields");
  check(again.enode == info.enode, "the canonical text does not print back to itself");
  if (writtenCanonically(text, info))
    check(text == info.enode, "an accepted text prints otherwise");
  return 0;
}
