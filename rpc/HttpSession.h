// One HTTP connection of the JSON-RPC server (internal to RpcServer).
//
// Reads requests one after another (HTTP/1.1 keep-alive), answers each on
// the server's worker thread through RpcApi and writes the answer back, all
// asynchronously, so an idle or slow connection holds up nobody. Each phase
// (waiting for a request, reading it, writing the answer) has a deadline
// that the server's sweep enforces through the connection table, which also
// learns when the session waits for a request and when it is busy answering
// one. Buffers grown by a large request or answer are released once it is
// answered, so an idle connection holds little. The session keeps
// itself alive through the shared ownership captured in its pending
// operations and ends when the peer closes, a limit is crossed or a deadline
// passes. Everything runs on the one thread that runs the io_context.
// Neither copyable nor movable.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include "rpc/ConnectionTable.h"
#include "rpc/HttpSettings.h"

namespace dev {
namespace rpc {

class RpcApi;

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  // Takes the accepted socket and registers in `connections` for its
  // lifetime; its deadlines are those of `settings`. `api`, `connections`
  // and `settings` must outlive the session.
  HttpSession(boost::asio::ip::tcp::socket socket, RpcApi& api, ConnectionTable& connections,
              const HttpSettings& settings);
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // Starts reading the first request.
  void start();
  // True when the current phase's deadline has passed by `now`.
  bool expired(std::chrono::steady_clock::time_point now) const;
  // Closes the socket at once (the table calls it); the pending operation
  // then ends the session.
  void closeSocket();
  // The bytes held by the session's buffers: read buffer, request body and
  // answer body.
  std::size_t heldBytes() const;

 private:
  using Response = boost::beast::http::response<boost::beast::http::string_body>;

  void setDeadline(std::chrono::steady_clock::duration limit);
  void awaitRequest();
  void readRequest();
  // Parses what the buffer holds into the parser; true when that completes
  // the request or breaks it (`ec` set), false when more must be read.
  bool parseBuffered(boost::beast::error_code& ec);
  void onRead(const boost::beast::error_code& ec);
  void answerReadError(const boost::beast::error_code& ec);
  // The answer becomes a plain-text one of that status, closing the
  // connection.
  void plainAnswer(boost::beast::http::status status);
  // The answer would pass the budget of answers on their way: 503 instead.
  void refuseBusy();
  void write();
  // Closes the connections whose answers have been on their way longest,
  // beyond the drain bound, until this answer fits the budget beside the
  // others on their way; false when it cannot.
  bool makeRoom(std::chrono::steady_clock::time_point now);
  // Writes the answer once the memory of those that gave way to it is
  // free; nothing when the connection was closed meanwhile.
  void sendWhenRoom();
  void onWrite(const boost::beast::error_code& ec);
  void closeGracefully();
  void drain();
  void releaseBuffers();

  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  Response response_;
  RpcApi& api_;
  ConnectionTable& connections_;
  const HttpSettings& settings_;
  const ConnectionTable::Handle handle_;
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace rpc
}  // namespace dev
