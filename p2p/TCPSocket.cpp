#include "p2p/TCPSocket.h"

namespace dev {
namespace p2p {

TCPSocket::~TCPSocket() {
  close();
}

void TCPSocket::close() {
  if (!socket.is_open()) return;
  boost::system::error_code ignored;
  socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

void TCPSocket::sendWithoutDelay() {
  boost::system::error_code ignored;
  socket.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
}

std::string TCPSocket::remoteAddress() const {
  boost::system::error_code ec;
  const auto endpoint = socket.remote_endpoint(ec);
  return ec ? std::string() : endpoint.address().to_string();
}

}  // namespace p2p
}  // namespace dev
