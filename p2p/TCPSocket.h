// The shared holder of one TCP connection's socket, handed from the acceptor
// or the dialer through the handshake to the session.
//
// Always held by std::shared_ptr. The socket lives on the host's event loop:
// every operation on it, close() included, runs on the network thread (the
// holder's destructor may run on another thread only when nothing else uses
// the socket any more). Neither copyable nor movable.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace dev {
namespace p2p {

class TCPSocket : public std::enable_shared_from_this<TCPSocket> {
 public:
  explicit TCPSocket(boost::asio::io_context& ioContext) : socket(ioContext) {}
  TCPSocket(const TCPSocket&) = delete;
  TCPSocket& operator=(const TCPSocket&) = delete;
  // Runs close().
  ~TCPSocket();

  // Shuts both directions down, then closes; every error is ignored.
  void close();
  // Sends each write at once instead of holding small ones back until the
  // peer acknowledges the last (which a delayed acknowledgment makes 40 ms
  // on Linux): answers go out back to back. Errors are ignored.
  void sendWithoutDelay();
  // Ends the connection when data sent stays unacknowledged, or the
  // peer's host answers nothing (keep-alive probes after keepAliveIdle of
  // quiet, every keepAliveInterval), for peerSilenceLimit: a peer whose host
  // went or whose link was cut is given up within that time, while the
  // kernel of an honest but quiet peer answers the probes. Errors are
  // ignored.
  void watchPeer();
  static constexpr std::chrono::seconds peerSilenceLimit{10};
  static constexpr std::chrono::seconds keepAliveIdle{2};
  static constexpr std::chrono::seconds keepAliveInterval{2};
  // The peer's address in text ("127.0.0.1"); empty when the socket is not
  // connected.
  std::string remoteAddress() const;

  boost::asio::ip::tcp::socket socket;
};

}  // namespace p2p
}  // namespace dev
