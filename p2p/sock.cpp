/*
 * Sets up one IPv4 socket in steps: open, options, bind, then a receive timeout for datagrams. The
 * constructor only fills addr, which start_listening binds to and, for port 0, overwrites with the
 * port the system chose.
 */
#include "p2p/sock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include <arpa/inet.h>
#include <glog/logging.h>
#include <sys/socket.h>

namespace dev {
namespace p2p {

const char* const SOCKET_TYPES[3] = {"", "TCP", "UDP"};

namespace {

// A datagram receive wakes at least this often, so the receive thread sees
// a stop request without waiting for traffic.
constexpr time_t receiveTimeoutSeconds = 3;

// A type outside 0 to 2 gives the empty name instead of reading past the array.
const char* typeName(int type) {
  return type >= 0 && type < 3 ? SOCKET_TYPES[type] : SOCKET_TYPES[0];
}

std::string addressText(const sockaddr_in& addr) {
  char text[INET_ADDRSTRLEN] = {0};
  inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(addr.sin_port));
}

}  // namespace

sock::sock(int type, bool blocking, uint16_t port) : blocking(blocking), type(type) {
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(port);
}

void sock::start_listening() {
  fd = ::socket(AF_INET, type, 0);
  const int reuse = 1;
  // Set before bind, because the option affects whether bind accepts the address.
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0) {
    LOG(FATAL) << "Set SO_REUSEADDR failed";
  }
  // The current flags are read first so that adding O_NONBLOCK keeps the others.
  if (!blocking) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // Saved at once, since close may overwrite errno before the log line uses it.
    const int error = errno;
    ::close(fd);
    fd = -1;
    LOG(FATAL) << "Bind " << typeName(type) << " port error: " << std::strerror(error)
               << ". Address: " << addressText(addr);
  }
  if (addr.sin_port == 0) {
    socklen_t length = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  }
  if (type == SOCK_DGRAM) {
    timeval timeout{receiveTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  LOG(INFO) << "Listening on " << typeName(type) << " port " << port();
}

}  // namespace p2p
}  // namespace dev
