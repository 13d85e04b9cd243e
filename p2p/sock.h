// The socket part of the UDP transport: one IPv4 socket bound to a port on
// every interface. The UDP object is the only user; TCP sockets go through
// the event loop's own socket types.
//
// Built by the host with its members set; start_listening runs once at
// start-up, on the starting thread, before any thread uses `fd`. Afterwards
// the fields are only read. The descriptor is closed by the owner (UDP).
// Neither copyable nor movable.
#pragma once

#include <cstdint>

#include <netinet/in.h>

namespace dev {
namespace p2p {

// Names of the socket types in log lines, indexed by type: "", "TCP" (1),
// "UDP" (2, SOCK_DGRAM).
extern const char* const SOCKET_TYPES[3];

class sock {
 public:
  // A socket of `type` to bind to 0.0.0.0 and `port` (host byte order);
  // nothing is opened yet.
  sock(int type, bool blocking, uint16_t port);
  sock(const sock&) = delete;
  sock& operator=(const sock&) = delete;
  virtual ~sock() = default;

  // Opens, configures and binds the socket and logs "Listening on UDP port
  // <port>". A socket that cannot be set up or bound ends the process with a
  // FATAL log line ("Set SO_REUSEADDR failed", "Bind UDP port error: ...").
  // Port 0 takes a free port chosen by the system; `addr` then holds it.
  void start_listening();

  // The bound (or configured) port in host byte order.
  uint16_t port() const { return ntohs(addr.sin_port); }

  // The descriptor; -1 until start_listening opens it.
  int fd = -1;
  // true: the socket stays in blocking mode.
  bool blocking;
  // SOCK_DGRAM for the UDP object.
  int type;
  // AF_INET, 0.0.0.0, the port in network byte order.
  sockaddr_in addr{};
};

}  // namespace p2p
}  // namespace dev
