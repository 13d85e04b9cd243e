/*
 * Sorts addresses by their leading octets, after readIpv4 turns the text into one host-order
 * number on which both public functions work.
 */
#include "p2p/NetworkGroup.h"

#include <cstdint>

#include <arpa/inet.h>

namespace dev {
namespace p2p {

namespace {

// The address in host order; false when the text is no IPv4 address.
bool readIpv4(const std::string& ip, uint32_t* address) {
  in_addr parsed{};
  // inet_pton returns 1 only for a full dotted address, so *address stays untouched otherwise.
  if (::inet_pton(AF_INET, ip.c_str(), &parsed) != 1) return false;
  *address = ntohl(parsed.s_addr);
  return true;
}

}  // namespace

std::string networkOf(const std::string& ip) {
  uint32_t address = 0;
  if (!readIpv4(ip, &address)) return ip;
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xff) + "." +
         std::to_string((address >> 8) & 0xff);
}

bool exemptFromNetworkLimits(const std::string& ip) {
  uint32_t address = 0;
  if (!readIpv4(ip, &address)) return false;
  const uint32_t first = address >> 24;
  const uint32_t second = (address >> 16) & 0xff;
  // The mask keeps the second octet's high four bits, so 16 to 31 match: 31 & 0xf0 is 16, but 32 &
  // 0xf0 is 32.
  return first == 127 || first == 10 || (first == 172 && (second & 0xf0) == 16) ||
         (first == 192 && second == 168);
}

}  // namespace p2p
}  // namespace dev
