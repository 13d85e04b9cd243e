#include "rpc/HttpSession.h"

#include <chrono>
#include <string>
#include <utility>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/beast/http/write.hpp>
#include <glog/logging.h>

#include "rpc/RpcApi.h"

namespace dev {
namespace rpc {

namespace http = boost::beast::http;
using boost::asio::ip::tcp;
using Request = http::request<http::string_body>;

namespace {

// A JSON-RPC body is one small request; 1 MiB leaves room for any of them.
constexpr std::uint64_t kBodyLimit = 1024 * 1024;
// Request line and headers of any ordinary client fit in 8 KiB.
constexpr std::uint32_t kHeaderLimit = 8 * 1024;
// Bytes asked for by one read while waiting for a request or draining.
constexpr std::size_t kReadChunk = 4096;
// A read buffer grown beyond this by one request is shrunk once it is
// answered; ordinary requests fit and keep their buffer.
constexpr std::size_t kKeptReadBuffer = 4 * kReadChunk;

const char kJsonType[] = "application/json";
const char kMethodNotAllowed[] = "method not allowed, only POST is supported";
const char kInvalidContentType[] = "invalid content type, only application/json is supported";

// The request's path: its target without a query.
boost::beast::string_view targetPath(boost::beast::string_view target) {
  const auto query = target.find('?');
  return query == boost::beast::string_view::npos ? target : target.substr(0, query);
}

}  // namespace

HttpSession::HttpSession(tcp::socket socket, RpcApi& api, ConnectionTable& connections,
                         const HttpSettings& settings)
    : socket_(std::move(socket)),
      api_(api),
      connections_(connections),
      settings_(settings),
      handle_(connections.add(this)) {}

HttpSession::~HttpSession() {
  connections_.noteReleased(heldBytes());
  connections_.remove(handle_);
}

void HttpSession::start() {
  setDeadline(settings_.requestTimeout);
  readRequest();
}

void HttpSession::setDeadline(std::chrono::steady_clock::duration limit) {
  deadline_ = std::chrono::steady_clock::now() + limit;
}

bool HttpSession::expired(std::chrono::steady_clock::time_point now) const {
  return now >= deadline_;
}

void HttpSession::closeSocket() {
  boost::beast::error_code ignored;
  socket_.close(ignored);
}

std::size_t HttpSession::heldBytes() const {
  const std::size_t body = parser_ ? parser_->get().body().capacity() : 0;
  return buffer_.capacity() + body + response_.body().capacity();
}

// Keeps nothing of the last exchange but pipelined input.
void HttpSession::releaseBuffers() {
  connections_.noteReleased(response_.body().capacity());
  parser_.reset();
  response_ = Response();
  if (buffer_.capacity() > kKeptReadBuffer) buffer_.shrink_to_fit();
}

// Between keep-alive requests: wait for the first byte under the idle
// deadline, then give the whole request the request deadline.
void HttpSession::awaitRequest() {
  connections_.setWaiting(handle_);
  if (buffer_.size() > 0) {  // a pipelined request is already here
    setDeadline(settings_.requestTimeout);
    readRequest();
    return;
  }
  setDeadline(settings_.idleTimeout);
  socket_.async_read_some(
      buffer_.prepare(kReadChunk),
      [self = shared_from_this()](const boost::beast::error_code& ec, std::size_t n) {
        if (ec) return;  // closed, reset or idle too long
        self->buffer_.commit(n);
        self->setDeadline(self->settings_.requestTimeout);
        self->readRequest();
      });
}

void HttpSession::readRequest() {
  parser_.emplace();
  parser_->body_limit(kBodyLimit);
  parser_->header_limit(kHeaderLimit);
  // A request already whole in the buffer (the usual case: it came in the
  // first read) is answered at once; the asynchronous read would post its
  // completion and cost one more round through the event loop per request.
  boost::beast::error_code ec;
  if (parseBuffered(ec)) {
    onRead(ec);
    return;
  }
  http::async_read(socket_, buffer_, *parser_,
                   [self = shared_from_this()](const boost::beast::error_code& ec, std::size_t) {
                     self->onRead(ec);
                   });
}

bool HttpSession::parseBuffered(boost::beast::error_code& ec) {
  parser_->eager(true);
  while (buffer_.size() > 0 && !parser_->is_done()) {
    const std::size_t used = parser_->put(buffer_.data(), ec);
    buffer_.consume(used);
    if (ec == http::error::need_more) {
      ec = {};
      return false;
    }
    if (ec) return true;
    if (used == 0) return false;
  }
  return parser_->is_done();
}

void HttpSession::onRead(const boost::beast::error_code& ec) {
  if (ec) {
    answerReadError(ec);
    return;
  }
  connections_.setBusy(handle_);
  const Request& request = parser_->get();
  Response& response = response_;
  response = Response();
  response.version(request.version());
  // Every answer says JSON, the plain-text refusals below included.
  response.set(http::field::content_type, kJsonType);
  if (request.method() != http::verb::post) {
    response.result(http::status::method_not_allowed);
    response.body() = kMethodNotAllowed;
  } else if (request[http::field::content_type] != kJsonType) {
    response.result(http::status::unsupported_media_type);
    response.body() = kInvalidContentType;
  } else if (targetPath(request.target()) != "/") {
    response.result(http::status::not_found);
    response.body() = "Not Found";
  } else {
    response.result(http::status::ok);
    // The body is read up to its first NUL byte.
    response.body() = api_.handleRequest(request.body().c_str());
  }
  response.keep_alive(request.keep_alive());
  response.prepare_payload();
  parser_.reset();  // the request and its body are no longer needed
  write();
}

// A request that broke a limit or the protocol gets one answer and the
// connection closes; a closed, reset or timed-out one just ends.
void HttpSession::answerReadError(const boost::beast::error_code& ec) {
  http::status status;
  if (ec == http::error::body_limit) {
    status = http::status::payload_too_large;
  } else if (ec == http::error::header_limit) {
    status = http::status::request_header_fields_too_large;
  } else if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
             ec != http::error::end_of_stream && ec != http::error::partial_message) {
    // Anything else the parser refuses: the request is malformed.
    status = http::status::bad_request;
  } else {
    return;
  }
  connections_.setBusy(handle_);
  parser_.reset();
  plainAnswer(status);
  write();
}

void HttpSession::plainAnswer(http::status status) {
  response_ = Response(status, 11);
  response_.set(http::field::content_type, "text/plain");
  response_.body() = std::string(http::obsolete_reason(status));
  response_.keep_alive(false);
  response_.prepare_payload();
}

void HttpSession::refuseBusy() {
  if (connections_.refusals.note(std::chrono::steady_clock::now()))
    LOG(WARNING) << "RPC server answers on their way hold " << connections_.answerBytes()
                 << " bytes: an answer of " << response_.body().size()
                 << " bytes is refused with 503, and those of the next 10 s without a line";
  plainAnswer(http::status::service_unavailable);
}

void HttpSession::write() {
  const auto now = std::chrono::steady_clock::now();
  if (connections_.answerBytes() + response_.body().capacity() > settings_.answerBudget) {
    // While answers that gave way still hold their memory, this one is
    // refused rather than held beside them; else those on their way
    // longest give way to it, and when none may, it is refused.
    if (connections_.closingAnswerBytes() > 0 || !makeRoom(now)) refuseBusy();
  }
  connections_.setWriting(handle_, response_.body().capacity(), now);
  setDeadline(settings_.writeTimeout);
  sendWhenRoom();
}

bool HttpSession::makeRoom(std::chrono::steady_clock::time_point now) {
  while (connections_.writingAnswerBytes() + response_.body().capacity() > settings_.answerBudget) {
    if (!connections_.closeLongestWriting(now - settings_.answerDrain)) return false;
  }
  return true;
}

// The answers that gave way hold their memory until their sessions end, at
// their aborted writes, queued before this: meanwhile this one waits a turn
// of the event loop, counted.
void HttpSession::sendWhenRoom() {
  if (!socket_.is_open()) return;
  if (connections_.closingAnswerBytes() > 0 &&
      connections_.answerBytes() > settings_.answerBudget) {
    boost::asio::post(socket_.get_executor(),
                      [self = shared_from_this()] { self->sendWhenRoom(); });
    return;
  }
  http::async_write(socket_, response_,
                    [self = shared_from_this()](const boost::beast::error_code& ec, std::size_t) {
                      self->onWrite(ec);
                    });
}

void HttpSession::onWrite(const boost::beast::error_code& ec) {
  if (ec) return;
  const bool keepAlive = response_.keep_alive();
  releaseBuffers();
  if (!keepAlive) {
    closeGracefully();
    return;
  }
  awaitRequest();
}

void HttpSession::closeGracefully() {
  boost::beast::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  // Only the client's close is awaited now: the connection may give way.
  connections_.setWaiting(handle_);
  setDeadline(settings_.lingerTimeout);
  drain();
}

void HttpSession::drain() {
  socket_.async_read_some(
      buffer_.prepare(kReadChunk),
      [self = shared_from_this()](const boost::beast::error_code& ec, std::size_t) {
        if (!ec) self->drain();
      });
}

}  // namespace rpc
}  // namespace dev
