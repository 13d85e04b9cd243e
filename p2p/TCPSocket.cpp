#include "p2p/TCPSocket.h"

namespace dev {
namespace p2p {

TCPSocket::~TCPSocket() { close(); }

void TCPSocket::close() {
  if (!socket.is_open()) return;
  boost::system::error_code ignored;
  socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

}  // namespace p2p
}  // namespace dev
