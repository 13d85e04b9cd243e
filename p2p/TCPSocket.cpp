/*
 * Closes a connection's socket, tunes it and names its peer. Failures are swallowed throughout, so
 * an option that cannot be set leaves the connection running without it. The destructor goes
 * through close(), which returns early on a socket already closed, so an explicit close beforehand
 * does no harm.
 */
#include "p2p/TCPSocket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace dev {
namespace p2p {

TCPSocket::~TCPSocket() {
  close();
}

void TCPSocket::close() {
  if (!socket.is_open()) return;
  boost::system::error_code ignored;
  // An unconnected socket fails the shutdown, and the close must follow all the same.
  socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

void TCPSocket::sendWithoutDelay() {
  boost::system::error_code ignored;
  socket.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
}

void TCPSocket::watchPeer() {
  const int fd = socket.native_handle();
  const auto seconds = [](std::chrono::seconds value) { return static_cast<int>(value.count()); };
  const int on = 1;
  const int idle = seconds(keepAliveIdle);
  const int interval = seconds(keepAliveInterval);
  // Enough probes to outlast the limit, which then decides.
  const int probes = seconds(peerSilenceLimit) / interval + 1;
  // TCP_USER_TIMEOUT counts milliseconds, the keep-alive options seconds: 10 s becomes 10000 here,
  // while probes is 10 / 2 + 1 = 6.
  const auto limit = static_cast<unsigned>(
      std::chrono::duration_cast<std::chrono::milliseconds>(peerSilenceLimit).count());
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
  setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &limit, sizeof limit);
}

std::string TCPSocket::remoteAddress() const {
  boost::system::error_code ec;
  const auto endpoint = socket.remote_endpoint(ec);
  return ec ? std::string() : endpoint.address().to_string();
}

}  // namespace p2p
}  // namespace dev
