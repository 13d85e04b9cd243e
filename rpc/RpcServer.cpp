#include "rpc/RpcServer.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <future>
#include <malloc.h>
#include <sstream>
#include <thread>
#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/steady_timer.hpp>
#include <glog/logging.h>

#include "rpc/BurstLine.h"
#include "rpc/ConnectionTable.h"
#include "rpc/HttpSession.h"
#include "rpc/KytV1.h"
#include "rpc/NetV1.h"
#include "rpc/RpcApi.h"
#include "rpc/connectionCap.h"

namespace dev {
namespace rpc {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// The longest listening address accepted, in characters: the node's
// "httpAddr" setting has always been limited to it.
constexpr std::size_t kMaxAddrLength = 63;
// Buffers let go of, in bytes, past which the next sweep gives the
// process's free heap memory back to the system (a few large answers;
// ordinary ones take many thousands to add up to it).
constexpr std::size_t kTrimmedRelease = 16u << 20;
// After a failed accept (for example no file descriptor left), the next one
// waits this long instead of failing again in a busy loop.
constexpr std::chrono::milliseconds kAcceptRetryDelay{100};

// V1 is the only version: both families in their version 1.
std::unique_ptr<RpcApi> makeApi(const std::weak_ptr<ClientFace>& client, ApiVersion /*version*/) {
  return std::make_unique<RpcApi>(std::make_unique<KytV1>(client), std::make_unique<NetV1>(client));
}

}  // namespace

// The network side of a started server. Members are destroyed in reverse
// order: the io_context (and with it every session) before the connection
// table that the sessions leave.
struct RpcServer::Listener {
  Listener(RpcApi& api, std::size_t maxConnections, const HttpSettings& settings)
      : api(api), maxConnections(maxConnections), settings(settings) {}

  void accept();
  void onAccept(const boost::system::error_code& ec, tcp::socket socket);
  bool makeRoom();
  void sweep();

  RpcApi& api;
  const std::size_t maxConnections;
  // The sessions' time limits; they hold it by reference.
  const HttpSettings settings;
  // Connections that took the place of others at the cap: one WARNING
  // line a burst.
  BurstLine displacements;
  // Open sessions; touched only by the thread that runs ioContext.
  ConnectionTable connections;
  asio::io_context ioContext{1};
  asio::executor_work_guard<asio::io_context::executor_type> work{ioContext.get_executor()};
  tcp::acceptor acceptor{ioContext};
  asio::steady_timer retryTimer{ioContext};
  asio::steady_timer sweepTimer{ioContext};
  uint16_t boundPort = 0;
  std::thread worker;
};

void RpcServer::Listener::accept() {
  acceptor.async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
    onAccept(ec, std::move(socket));
  });
}

void RpcServer::Listener::onAccept(const boost::system::error_code& ec, tcp::socket socket) {
  if (ec == asio::error::operation_aborted) return;
  if (ec) {
    LOG(ERROR) << "RPC server accept failed: " << ec.message();
    retryTimer.expires_after(kAcceptRetryDelay);
    retryTimer.async_wait([this](const boost::system::error_code& waited) {
      if (!waited) accept();
    });
    return;
  }
  if (!makeRoom()) {
    boost::system::error_code ignored;
    socket.close(ignored);
  } else {
    // Answers are small and written at once; do not hold them back waiting
    // for the client's acknowledgement of the previous one.
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::make_shared<HttpSession>(std::move(socket), api, connections, settings)->start();
  }
  accept();
}

// At the cap the connection waiting longest gives way, or else the one
// whose answer has been on its way longest, beyond answerDrain: a client
// holding connections open, or not reading its answers, cannot keep a new
// one out. False when all are busy or writing fresh answers.
bool RpcServer::Listener::makeRoom() {
  if (connections.size() < maxConnections) return true;
  const auto now = std::chrono::steady_clock::now();
  if (!connections.closeLongestWaiting() &&
      !connections.closeLongestWriting(now - settings.answerDrain))
    return false;
  if (displacements.note(now)) {
    LOG(WARNING) << "RPC server at its limit of " << maxConnections
                 << " connections: those waiting longest for a request or for their answers to be "
                    "read are closed for new ones";
  }
  return true;
}

void RpcServer::Listener::sweep() {
  sweepTimer.expires_after(settings.sweepInterval);
  sweepTimer.async_wait([this](const boost::system::error_code& ec) {
    if (ec) return;
    connections.closeExpired(std::chrono::steady_clock::now());
    // Large answers are made in fresh heap memory; once written, what they
    // took goes back to the system rather than staying with the process.
    if (connections.releasedBytes() >= kTrimmedRelease) {
      connections.clearReleased();
      malloc_trim(0);
    }
    sweep();
  });
}

RpcServer::RpcServer(std::weak_ptr<ClientFace> client, std::string addr, uint16_t port,
                     ApiVersion version, const HttpSettings& settings)
    : RpcServer(std::move(client), std::move(addr), port, version, connectionCap(), settings) {}

RpcServer::RpcServer(std::weak_ptr<ClientFace> client, std::string addr, uint16_t port,
                     ApiVersion version, std::size_t maxConnections, const HttpSettings& settings)
    : addr(std::move(addr)),
      port(port),
      maxConnections(std::max<std::size_t>(maxConnections, 1)),
      settings(settings),
      api(makeApi(client, version)) {}

RpcServer::~RpcServer() {
  if (!listener) return;
  listener->ioContext.stop();
  if (listener->worker.joinable()) listener->worker.join();
}

namespace {

[[noreturn]] void failToListen(const std::string& addr, uint16_t port, const std::string& reason) {
  std::ostringstream text;
  text << "RPC server cannot listen on http://" << addr << ":" << port << ": " << reason;
  LOG(ERROR) << text.str();
  TESS_THROW(RpcServerError() << exception::errinfo_comment(text.str()));
}

tcp::endpoint resolveEndpoint(asio::io_context& ioContext, const std::string& addr, uint16_t port) {
  boost::system::error_code ec;
  const asio::ip::address address = asio::ip::make_address(addr, ec);
  if (!ec) return tcp::endpoint(address, port);
  tcp::resolver resolver(ioContext);
  const auto results = resolver.resolve(addr, std::to_string(port), ec);
  if (ec || results.empty()) failToListen(addr, port, ec ? ec.message() : "no address");
  return *results.begin();
}

}  // namespace

void RpcServer::start_hv() {
  if (listener) return;
  if (addr.size() > kMaxAddrLength) {
    failToListen(addr, port, "the address is longer than 63 characters");
  }
  auto started = std::make_unique<Listener>(*api, maxConnections, settings);
  const tcp::endpoint endpoint = resolveEndpoint(started->ioContext, addr, port);
  boost::system::error_code ec;
  tcp::acceptor& acceptor = started->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) started->boundPort = acceptor.local_endpoint(ec).port();
  if (ec) failToListen(addr, port, ec.message());

  started->accept();
  started->sweep();
  Listener* const running = started.get();
  started->worker = std::thread([running] {
    // Handlers catch their own failures; this keeps the worker serving
    // should one slip through all the same.
    for (;;) {
      try {
        running->ioContext.run();
        return;
      } catch (const std::exception& e) {
        LOG(ERROR) << "RPC server worker: " << e.what();
      }
    }
  });
  listener = std::move(started);
  LOG(INFO) << "RPC server listening on http://" << addr << ":" << listeningPort();
}

uint16_t RpcServer::listeningPort() const {
  return listener ? listener->boundPort : 0;
}

std::size_t RpcServer::heldBufferBytes() const {
  if (!listener) return 0;
  std::promise<std::size_t> bytes;
  std::future<std::size_t> result = bytes.get_future();
  ConnectionTable& connections = listener->connections;
  asio::post(listener->ioContext, [&] { bytes.set_value(connections.heldBytes()); });
  return result.get();
}

}  // namespace rpc
}  // namespace dev
