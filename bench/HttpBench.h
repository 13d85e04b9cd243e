// What the JSON-RPC benchmarks share: the bare server (one thread,
// asynchronous Beast, HTTP/1.1 keep-alive, a fixed answer) that stands for
// the floor of this machine, and one keep-alive client connection.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <time.h>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace httpbench {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

inline std::string rpcBody(const std::string& method, const std::string& params) {
  return "{\"jsonrpc\":\"2.0\",\"method\":\"" + method + "\",\"params\":" + params + ",\"id\":1}";
}

class BareSession : public std::enable_shared_from_this<BareSession> {
 public:
  BareSession(tcp::socket socket, const std::string& body)
      : stream(std::move(socket)), body(body) {}
  void read() {
    request = {};
    http::async_read(stream, buffer, request,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       if (!ec) self->write();
                     });
  }

 private:
  void write() {
    response = http::response<http::string_body>(http::status::ok, request.version());
    response.set(http::field::content_type, "application/json");
    response.body() = body;
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    http::async_write(stream, response,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        if (!ec) self->read();
                      });
  }

  beast::tcp_stream stream;
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  http::response<http::string_body> response;
  const std::string& body;
};

// Answers every request on loopback with `body`, from a thread of its own.
class BareServer {
 public:
  explicit BareServer(std::string body)
      : body(std::move(body)), acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    accept();
    worker = std::thread([this] { io.run(); });
  }
  ~BareServer() {
    io.stop();
    worker.join();
  }
  uint16_t port() const { return acceptor.local_endpoint().port(); }

 private:
  void accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec) return;
      socket.set_option(tcp::no_delay(true));
      std::make_shared<BareSession>(std::move(socket), body)->read();
      accept();
    });
  }

  const std::string body;
  asio::io_context io;
  tcp::acceptor acceptor;
  std::thread worker;
};

// One keep-alive connection to a server on loopback; exchange() sends one
// POST with the body and returns the answer's body.
class Connection {
 public:
  explicit Connection(uint16_t port) : socket(io) {
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    socket.set_option(tcp::no_delay(true));
    request.method(http::verb::post);
    request.target("/");
    request.version(11);
    request.set(http::field::host, "127.0.0.1");
    request.set(http::field::content_type, "application/json");
  }
  std::string exchange(std::string body) {
    request.body() = std::move(body);
    request.prepare_payload();
    http::write(socket, request);
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    return std::move(response.body());
  }

 private:
  asio::io_context io;
  tcp::socket socket;
  http::request<http::string_body> request;
  beast::flat_buffer buffer;
};

inline double cpuSeconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Prints the runs as usual and keeps, per run name, its rate
// ("items_per_second") and the server-CPU counter named `serverCounter`, so a
// benchmark can print its ratios against the bare server at the end.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  explicit RateReporter(std::string serverCounter) : serverCounter(std::move(serverCounter)) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto rate = run.counters.find("items_per_second");
      if (rate != run.counters.end()) rates[run.benchmark_name()] = rate->second.value;
      const auto server = run.counters.find(serverCounter);
      if (server != run.counters.end()) serverCpu[run.benchmark_name()] = server->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
  std::map<std::string, double> serverCpu;

 private:
  const std::string serverCounter;
};

}  // namespace httpbench
