// The HTTP server over loopback sockets: method and content-type refusals,
// routing by path, the size limits, keep-alive, slow and stalled clients,
// the connection cap and start-up failures. Every wait is bounded.
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "rpc/RpcServer.h"
#include "tests/rpc/FakeClient.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Resident.h"

namespace dev {
namespace rpc {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using Response = http::response<http::string_body>;
using namespace std::chrono_literals;

const char kNotAllowed[] = "method not allowed, only POST is supported";
const char kBadType[] = "invalid content type, only application/json is supported";
const char kParseError[] =
    "{\"error\":{\"code\":\"-32700\",\"message\":\"Parse error\"},\"id\":0,\"jsonrpc\":\"2.0\"}\n";

std::string listeningRequest(int id) {
  return "{\"jsonrpc\":\"2.0\",\"method\":\"net_listening\",\"params\":[],\"id\":" +
         std::to_string(id) + "}";
}
// A listening request whose params hold `count` empty arrays.
std::string requestWithValues(int id, std::size_t count) {
  std::string params;
  for (std::size_t i = 0; i < count; ++i) params += i == 0 ? "[]" : ",[]";
  return "{\"jsonrpc\":\"2.0\",\"method\":\"net_listening\",\"params\":[" + params +
         "],\"id\":" + std::to_string(id) + "}";
}
std::string listeningAnswer(int id) {
  return "{\"id\":" + std::to_string(id) +
         ",\"jsonrpc\":\"2.0\",\"result\":{\"HTTP Addr\":\"127.0.0.1\",\"HTTP Port\":8545,"
         "\"TCP\":30303,\"UDP\":30303}}\n";
}

// The raw bytes of one HTTP/1.1 request.
std::string rawRequest(const std::string& method, const std::string& target,
                       const std::string& contentType, const std::string& body,
                       const std::string& extraHeaders = "") {
  std::string raw = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!contentType.empty()) raw += "Content-Type: " + contentType + "\r\n";
  raw += "Content-Length: " + std::to_string(body.size()) + "\r\n" + extraHeaders + "\r\n";
  return raw + body;
}
std::string post(const std::string& body, const std::string& extraHeaders = "") {
  return rawRequest("POST", "/", "application/json", body, extraHeaders);
}

// A client connection whose every operation ends within its deadline.
class TestConnection {
 public:
  explicit TestConnection(uint16_t port) {
    beast::error_code ec;
    stream.socket().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    connected = !ec;
  }

  bool connected = false;

  beast::error_code send(const std::string& raw, std::chrono::seconds limit = 10s) {
    beast::error_code result;
    stream.expires_after(limit);
    asio::async_write(stream, asio::buffer(raw),
                      [&](const beast::error_code& ec, std::size_t) { result = ec; });
    run();
    return result;
  }

  beast::error_code read(Response& response, std::chrono::seconds limit = 10s) {
    beast::error_code result;
    stream.expires_after(limit);
    http::async_read(stream, buffer, response,
                     [&](const beast::error_code& ec, std::size_t) { result = ec; });
    run();
    return result;
  }

  // Reads until the server closes; true when it closed before the limit.
  bool closedByServer(std::chrono::seconds limit) {
    beast::error_code result;
    char scratch[4096];
    stream.expires_after(limit);
    std::function<void(const beast::error_code&, std::size_t)> next;
    next = [&](const beast::error_code& ec, std::size_t) {
      if (ec) {
        result = ec;
        return;
      }
      stream.async_read_some(asio::buffer(scratch), next);
    };
    stream.async_read_some(asio::buffer(scratch), next);
    run();
    return result == asio::error::eof || result == asio::error::connection_reset;
  }

  void close() { stream.close(); }

 private:
  void run() {
    io.restart();
    io.run();
  }

  asio::io_context io;
  beast::tcp_stream stream{io};
  beast::flat_buffer buffer;
};

class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<RpcServer>(client, "127.0.0.1", 0, ApiVersion::V1);
    server->start_hv();
    port = server->listeningPort();
    ASSERT_NE(port, 0);
  }

  // Sends one request on a new connection and reads the answer.
  Response exchange(const std::string& raw) {
    TestConnection connection(port);
    EXPECT_TRUE(connection.connected);
    EXPECT_FALSE(connection.send(raw));
    Response response;
    EXPECT_FALSE(connection.read(response));
    return response;
  }

  std::shared_ptr<test::FakeClient> client = std::make_shared<test::FakeClient>();
  std::unique_ptr<RpcServer> server;
  uint16_t port = 0;
};

struct HttpCase {
  const char* name;
  std::string raw;
  unsigned status;
  std::string body;
};

TEST_F(HttpServerTest, MethodTypeAndPathDecideTheAnswer) {
  const HttpCase cases[] = {
      {"GET", rawRequest("GET", "/", "", ""), 405, kNotAllowed},
      {"PUT with JSON", rawRequest("PUT", "/", "application/json", "{}"), 405, kNotAllowed},
      {"GET elsewhere", rawRequest("GET", "/other", "", ""), 405, kNotAllowed},
      {"charset parameter", rawRequest("POST", "/", "application/json; charset=utf-8", "{}"), 415,
       kBadType},
      {"no content type", rawRequest("POST", "/", "", "{}"), 415, kBadType},
      {"text", rawRequest("POST", "/", "text/plain", "{}"), 415, kBadType},
      {"wrong type elsewhere", rawRequest("POST", "/other", "text/plain", "{}"), 415, kBadType},
      {"other path", rawRequest("POST", "/other", "application/json", "{"), 404, "Not Found"},
      {"query on the root", rawRequest("POST", "/?a=1", "application/json", "{"), 200, kParseError},
      {"unparsable body", post("{"), 200, kParseError},
      {"valid request", post(listeningRequest(42)), 200, listeningAnswer(42)},
      {"NUL byte ends the body", post(listeningRequest(3) + std::string(1, '\0') + "{"), 200,
       listeningAnswer(3)},
      {"deep nesting", post(std::string(100000, '[')), 200, kParseError},
      // The parse's cost is bounded by a cap on the values of a body.
      {"values within the cap", post(requestWithValues(6, 1000)), 200, listeningAnswer(6)},
      {"values beyond the cap", post(requestWithValues(7, 5000)), 200, kParseError},
      {"commas in a text are no values",
       post("{\"jsonrpc\":\"2.0\",\"method\":\"net_listening\",\"params\":[\"" +
            std::string(10000, ',') + "\\\"\"],\"id\":8}"),
       200, listeningAnswer(8)},
      {"a mebibyte of empty arrays", post("[" + requestWithValues(9, 340000) + "]"), 200,
       kParseError},
  };
  for (const HttpCase& c : cases) {
    const Response response = exchange(c.raw);
    EXPECT_EQ(response.result_int(), c.status) << c.name;
    EXPECT_EQ(response.body(), c.body) << c.name;
    EXPECT_EQ(response[http::field::content_type], "application/json") << c.name;
  }
}

TEST_F(HttpServerTest, BodyUpToOneMebibyteIsServedAndLargerIs413) {
  std::string padded = listeningRequest(5);
  padded.append(1024 * 1024 - padded.size(), ' ');
  const Response accepted = exchange(post(padded));
  EXPECT_EQ(accepted.result_int(), 200u);
  EXPECT_EQ(accepted.body(), listeningAnswer(5));

  // Announce one byte more; the answer comes without the body being sent.
  TestConnection connection(port);
  ASSERT_FALSE(connection.send(
      "POST / HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 1048577\r\n\r\n"));
  Response refused;
  ASSERT_FALSE(connection.read(refused));
  EXPECT_EQ(refused.result_int(), 413u);
  EXPECT_TRUE(connection.closedByServer(10s));
}

TEST_F(HttpServerTest, OversizedHeadersAndGarbageAreRefused) {
  const std::string bigHeader = "X-Filler: " + std::string(9000, 'a') + "\r\n";
  TestConnection big(port);
  ASSERT_FALSE(big.send(post("{}", bigHeader)));
  Response response;
  ASSERT_FALSE(big.read(response));
  EXPECT_EQ(response.result_int(), 431u);
  EXPECT_TRUE(big.closedByServer(10s));

  TestConnection garbage(port);
  ASSERT_FALSE(garbage.send("NOT HTTP AT ALL\r\n\r\n"));
  ASSERT_FALSE(garbage.read(response));
  EXPECT_EQ(response.result_int(), 400u);
  EXPECT_TRUE(garbage.closedByServer(10s));

  // The server goes on serving.
  EXPECT_EQ(exchange(post(listeningRequest(1))).body(), listeningAnswer(1));
}

TEST_F(HttpServerTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  TestConnection connection(port);
  for (int id = 1; id <= 3; ++id) {
    ASSERT_FALSE(connection.send(post(listeningRequest(id))));
    Response response;
    ASSERT_FALSE(connection.read(response));
    EXPECT_EQ(response.body(), listeningAnswer(id));
    EXPECT_TRUE(response.keep_alive());
  }
  // Two requests written at once are answered in order.
  ASSERT_FALSE(connection.send(post(listeningRequest(7)) + post(listeningRequest(8))));
  for (int id : {7, 8}) {
    Response response;
    ASSERT_FALSE(connection.read(response));
    EXPECT_EQ(response.body(), listeningAnswer(id));
  }
}

TEST_F(HttpServerTest, ConnectionCloseAndHttp10EndTheConnection) {
  const std::string requests[] = {
      post(listeningRequest(1), "Connection: close\r\n"),
      "POST / HTTP/1.0\r\nContent-Type: application/json\r\nContent-Length: " +
          std::to_string(listeningRequest(1).size()) + "\r\n\r\n" + listeningRequest(1),
  };
  for (const std::string& raw : requests) {
    TestConnection connection(port);
    ASSERT_FALSE(connection.send(raw));
    Response response;
    ASSERT_FALSE(connection.read(response));
    EXPECT_EQ(response.body(), listeningAnswer(1));
    EXPECT_TRUE(connection.closedByServer(10s));
  }
}

TEST_F(HttpServerTest, SlowClientDoesNotHoldUpAnother) {
  const std::string raw = post(listeningRequest(1));
  const std::string::size_type half = raw.size() - 10;
  TestConnection slow(port);
  ASSERT_FALSE(slow.send(raw.substr(0, half)));

  TestConnection quick(port);
  ASSERT_FALSE(quick.send(post(listeningRequest(2))));
  Response quickResponse;
  ASSERT_FALSE(quick.read(quickResponse, 5s));
  EXPECT_EQ(quickResponse.body(), listeningAnswer(2));

  ASSERT_FALSE(slow.send(raw.substr(half)));
  Response slowResponse;
  ASSERT_FALSE(slow.read(slowResponse));
  EXPECT_EQ(slowResponse.body(), listeningAnswer(1));
}

// Sends one request on `connection` and checks its answer.
void expectServed(TestConnection& connection, int id) {
  ASSERT_FALSE(connection.send(post(listeningRequest(id))));
  Response response;
  ASSERT_FALSE(connection.read(response));
  EXPECT_EQ(response.body(), listeningAnswer(id));
}

// A request that stops half-way, and a kept-alive connection that sends no
// further request, are closed once their deadline has passed, not before.
TEST_F(HttpServerTest, RequestThatDoesNotArriveInTimeIsClosed) {
  HttpSettings limits;
  limits.requestTimeout = 300ms;
  limits.idleTimeout = 500ms;
  limits.sweepInterval = 10ms;
  RpcServer quick(client, "127.0.0.1", 0, ApiVersion::V1, limits);
  quick.start_hv();
  const struct {
    const char* name;
    bool answeredFirst;  // one request is answered before the stall
    std::chrono::milliseconds deadline;
  } cases[] = {
      {"request that stops half-way", false, limits.requestTimeout},
      {"kept-alive connection without a next request", true, limits.idleTimeout},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Before the server accepts the connection and answers on it: the
    // deadline runs from later than this.
    const auto start = std::chrono::steady_clock::now();
    TestConnection stalled(quick.listeningPort());
    if (c.answeredFirst) {
      expectServed(stalled, 1);
    } else {
      ASSERT_FALSE(stalled.send("POST / HTTP/1.1\r\nContent-Length: 10\r\n"));
    }
    // Never wait for ever.
    EXPECT_TRUE(stalled.closedByServer(20s));
    EXPECT_GE(std::chrono::steady_clock::now() - start, c.deadline);
  }
}

TEST_F(HttpServerTest, AtTheCapTheConnectionWaitingLongestGivesWay) {
  RpcServer small(client, "127.0.0.1", 0, ApiVersion::V1, 4);
  small.start_hv();
  const uint16_t smallPort = small.listeningPort();

  // Waiting since, in this order: idle (no byte yet), partial (half a
  // header), served (answered once, kept alive), late (half a header).
  TestConnection idle(smallPort);
  TestConnection partial(smallPort);
  ASSERT_FALSE(partial.send("POST / HTTP/1.1\r\n"));
  TestConnection served(smallPort);
  expectServed(served, 1);
  TestConnection late(smallPort);
  ASSERT_FALSE(late.send("POST / HTTP/1.1\r\n"));

  TestConnection first(smallPort);
  expectServed(first, 2);
  EXPECT_TRUE(idle.closedByServer(10s));

  // Served once more, the half-sent one waits anew, after all the others.
  ASSERT_FALSE(partial.send(post(listeningRequest(3)).substr(std::strlen("POST / HTTP/1.1\r\n"))));
  Response response;
  ASSERT_FALSE(partial.read(response));
  EXPECT_EQ(response.body(), listeningAnswer(3));

  // Now the keep-alive connection, answered longest ago, is the one to go.
  TestConnection second(smallPort);
  expectServed(second, 4);
  EXPECT_TRUE(served.closedByServer(10s));
  expectServed(partial, 5);
  expectServed(first, 6);
}

// A client that asks for a large block and does not read its answer: the
// answer stays on its way (more than the loopback buffers take).
class LargeAnswers : public HttpServerTest {
 protected:
  void SetUp() override {
    HttpServerTest::SetUp();
    auto block = test::makeBlock(client->key, 5, 2, 0, 0, 0);
    block->getHeader()->setExtraData(std::string(kExtra, 'x'));
    block->seal(&client->key);
    client->store(block);
    request = post("{\"jsonrpc\":\"2.0\",\"method\":\"kyt_getBlockByHash\",\"params\":[\"" +
                   block->getHeader()->getHash().toString(true) + "\"],\"id\":1}");
    // Room for two answers, not three.
    limits.answerBudget = 5 * kExtra / 2;
    limits.sweepInterval = 10ms;
  }
  // Asks for the block and reads no byte of the answer.
  std::unique_ptr<TestConnection> stalled(uint16_t at) {
    auto connection = std::make_unique<TestConnection>(at);
    EXPECT_TRUE(connection->connected);
    EXPECT_FALSE(connection->send(request));
    return connection;
  }
  // Waits until the server holds the answers of `count` stalled clients
  // (each made once its request was read, in the order they came).
  static void waitForAnswers(const RpcServer& server, std::size_t count) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (server.heldBufferBytes() < count * kExtra && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(5ms);
    ASSERT_GE(server.heldBufferBytes(), count * kExtra);
  }
  // Asks for the block and reads the answer; its status, 0 when none came.
  unsigned statusOf(TestConnection& connection) {
    EXPECT_FALSE(connection.send(request));
    Response response;
    return connection.read(response) ? 0 : response.result_int();
  }

  static constexpr std::size_t kExtra = 16u << 20;
  std::string request;
  HttpSettings limits;
};

// The drain bound decides whether answers on their way give way; each
// case sets it so that the answers already made are all younger (an hour)
// or all older (none) than it, however long making them took.
TEST_F(LargeAnswers, AnswersOnTheirWayHoldTheBudgetAndThoseOlderThanTheDrainBoundGiveWay) {
  const struct {
    const char* name;
    std::chrono::milliseconds drain;
    unsigned third;     // the status of a third answer, read
    bool firstDropped;  // the first stalled connection closed for it
  } cases[] = {
      {"fresh answers: a third is refused", std::chrono::hours(1), 503u, false},
      {"answers past the bound: the oldest gives way", 0ms, 200u, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    limits.answerDrain = c.drain;
    RpcServer bounded(client, "127.0.0.1", 0, ApiVersion::V1, limits);
    bounded.start_hv();
    const uint16_t at = bounded.listeningPort();
    auto first = stalled(at), second = stalled(at);
    waitForAnswers(bounded, 2);
    TestConnection third(at);
    EXPECT_EQ(statusOf(third), c.third);
    if (c.firstDropped) {
      EXPECT_TRUE(first->closedByServer(10s));
    }
    EXPECT_LE(bounded.heldBufferBytes(), limits.answerBudget + kExtra / 2);
  }
}

// Answers that give way keep their memory until their sessions end, later
// in the event loop; newcomers asking at once must not make theirs beside it.
TEST_F(LargeAnswers, ABurstOfNewcomersHoldsNoMoreThanTheBudget) {
  if (::dev::test::addressSanitizer || ::dev::test::threadSanitizer)
    GTEST_SKIP() << "resident memory under a sanitizer says nothing of what the server holds";
  limits.answerDrain = 0ms;
  RpcServer bounded(client, "127.0.0.1", 0, ApiVersion::V1, limits);
  bounded.start_hv();
  const uint16_t at = bounded.listeningPort();
  auto first = stalled(at), second = stalled(at);
  waitForAnswers(bounded, 2);
  std::vector<std::unique_ptr<TestConnection>> burst;
  for (int i = 0; i < 8; ++i) burst.push_back(std::make_unique<TestConnection>(at));
  ::dev::test::resetResidentPeak();
  const std::size_t before = ::dev::test::residentBytes();
  for (auto& newcomer : burst) EXPECT_FALSE(newcomer->send(request));
  // Requests are answered in turn: one answered after them shows that
  // every answer before it was made.
  TestConnection honest(at);
  expectServed(honest, 7);
  // Besides the two answers before: the one that took the first's place,
  // the first's until its session ends, and one in the making; and room
  // for the rest, short of a fourth answer (each answer is a little over
  // kExtra, and the newcomers' connections hold buffers of their own).
  EXPECT_LT(::dev::test::residentPeakBytes() - before, 3 * kExtra + kExtra / 2);
}

TEST_F(LargeAnswers, AtTheCapAConnectionWhoseAnswerIsNotReadGivesWay) {
  limits.answerBudget = 64 * kExtra;
  limits.answerDrain = 0ms;
  RpcServer capped(client, "127.0.0.1", 0, ApiVersion::V1, 2, limits);
  capped.start_hv();
  const uint16_t at = capped.listeningPort();
  auto first = stalled(at), second = stalled(at);
  waitForAnswers(capped, 2);
  TestConnection newcomer(at);
  expectServed(newcomer, 7);
  EXPECT_TRUE(first->closedByServer(10s));
}

TEST_F(HttpServerTest, IdleKeepAliveConnectionReleasesItsLargeRequest) {
  // Nothing held but the small buffers of the connections themselves.
  constexpr std::size_t kIdleBound = 64 * 1024;
  std::string padded = listeningRequest(5);
  padded.append(1024 * 1024 - padded.size(), ' ');
  TestConnection connection(port);
  ASSERT_FALSE(connection.send(post(padded)));
  Response response;
  ASSERT_FALSE(connection.read(response));
  ASSERT_EQ(response.body(), listeningAnswer(5));

  // The server lets go once its write has completed, just after the answer
  // reaches the client; the connection stays open all the while.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  std::size_t held = server->heldBufferBytes();
  while (held >= kIdleBound && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
    held = server->heldBufferBytes();
  }
  EXPECT_LT(held, kIdleBound);
  expectServed(connection, 6);
}

// Raises the soft descriptor limit to the hard one; false when even that is
// below `wanted`.
bool haveDescriptors(rlim_t wanted) {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0) return false;
  if (files.rlim_cur < wanted && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &files) != 0) return false;
  }
  return files.rlim_cur >= wanted;
}

// Connections that each sent the start of a request header and nothing more,
// held on one io_context (blocking calls, no reads).
class HalfOpenClients {
 public:
  // Opens `count` connections; false when one could not connect.
  bool open(uint16_t port, std::size_t count) {
    const tcp::endpoint server(asio::ip::address_v4::loopback(), port);
    const std::string partial = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Ty";
    for (std::size_t i = 0; i < count; ++i) {
      sockets.emplace_back(io);
      beast::error_code ec;
      sockets.back().connect(server, ec);
      if (ec) return false;
      // Once the server has closed this one the write may fail; that is fine.
      asio::write(sockets.back(), asio::buffer(partial), ec);
    }
    return true;
  }

 private:
  asio::io_context io;
  std::vector<tcp::socket> sockets;
};

TEST_F(HttpServerTest, HalfOpenConnectionsGiveWayToAFreshClient) {
  constexpr std::size_t kHalfOpen = 1100;
  // Both ends of every connection live in this process.
  if (!haveDescriptors(2 * kHalfOpen + 256)) GTEST_SKIP() << "too few file descriptors";
  dev::test::LogCapture log;

  HalfOpenClients halfOpen;
  ASSERT_TRUE(halfOpen.open(port, kHalfOpen));
  for (int id = 1; id <= 5; ++id) {
    TestConnection fresh(port);
    ASSERT_TRUE(fresh.connected);
    ASSERT_FALSE(fresh.send(post(listeningRequest(id)), 1s));
    Response response;
    ASSERT_FALSE(fresh.read(response, 1s)) << "client " << id;
    EXPECT_EQ(response.body(), listeningAnswer(id));
  }
  // The whole burst of connections beyond the limit is told once.
  EXPECT_EQ(log.count(google::GLOG_WARNING, "RPC server"), 1u);
}

TEST(HttpServerStartTest, UnusableAddressOrPortFailsToStart) {
  auto client = std::make_shared<test::FakeClient>();

  asio::io_context io;
  tcp::acceptor taken(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const uint16_t takenPort = taken.local_endpoint().port();

  const std::pair<std::string, uint16_t> cases[] = {
      {std::string(64, '1'), 0},  // longer than 63 characters
      {"127.0.0.1", takenPort},   // in use
      {"192.0.2.1", 0},           // not an address of this machine
  };
  for (const auto& c : cases) {
    RpcServer server(client, c.first, c.second, ApiVersion::V1);
    EXPECT_THROW(server.start_hv(), RpcServerError) << c.first << ":" << c.second;
    EXPECT_EQ(server.listeningPort(), 0);
  }
}

}  // namespace
}  // namespace rpc
}  // namespace dev
