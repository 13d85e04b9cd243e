// Throughput of the JSON-RPC server over loopback keep-alive connections for
// kyt_version and kyt_getBlockByHash, beside a bare Beast server (one thread,
// asynchronous, keep-alive) that answers every request with a fixed body of
// the same size. The target: the RPC server reaches at least 0.7x the bare
// server's requests per second; the ratios are printed after the run. The
// handler alone (no sockets) shows what one request costs inside the server.
#include <benchmark/benchmark.h>
#include <glog/logging.h>
#include <time.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "rpc/KytV1.h"
#include "rpc/NetV1.h"
#include "rpc/RpcApi.h"
#include "rpc/RpcServer.h"
#include "tests/rpc/FakeClient.h"
#include "utils/version.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using dev::rpc::test::FakeClient;

// The block served by kyt_getBlockByHash: a few items, like a quiet chain.
constexpr std::size_t kBlockTransactions = 8;
constexpr std::size_t kBlockVotes = 4;

std::string rpcBody(const std::string& method, const std::string& params) {
  return "{\"jsonrpc\":\"2.0\",\"method\":\"" + method + "\",\"params\":" + params + ",\"id\":1}";
}

// The bare server: one thread, asynchronous accept, read and write, HTTP/1.1
// keep-alive, a fixed answer.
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

// Everything the benchmarks share, built once: the RPC server on a fake
// client holding one block, and one bare server per method answering with
// exactly the RPC server's answer to it, so both move the same bytes.
struct Servers {
  Servers() {
    FLAGS_logtostderr = true;
    dev::utils::setVersion();
    client->recordQueries = false;
    block = dev::rpc::test::makeBlock(client->key, 2, 2, kBlockTransactions, kBlockVotes, 0);
    client->store(block);
    versionRequest = rpcBody("kyt_version", "[]");
    blockRequest =
        rpcBody("kyt_getBlockByHash", "[\"" + block->getHeader()->getHash().toString(true) + "\"]");
    rpc = std::make_unique<dev::rpc::RpcServer>(client, "127.0.0.1", 0, dev::rpc::ApiVersion::V1);
    rpc->start_hv();
    dev::rpc::RpcApi api(std::make_unique<dev::rpc::KytV1>(client),
                         std::make_unique<dev::rpc::NetV1>(client));
    bareVersion = std::make_unique<BareServer>(api.handleRequest(versionRequest.c_str()));
    bareBlock = std::make_unique<BareServer>(api.handleRequest(blockRequest.c_str()));
  }

  std::shared_ptr<FakeClient> client = std::make_shared<FakeClient>();
  std::shared_ptr<dev::core::Block> block;
  std::string versionRequest;
  std::string blockRequest;
  std::unique_ptr<dev::rpc::RpcServer> rpc;
  std::unique_ptr<BareServer> bareVersion;
  std::unique_ptr<BareServer> bareBlock;
};

Servers& servers() {
  static Servers instance;
  return instance;
}

double cpuSeconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// One keep-alive connection sending the same request again and again; each
// iteration is one request end to end.
void requestLoop(benchmark::State& state, uint16_t port, const std::string& body) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  socket.set_option(tcp::no_delay(true));
  http::request<http::string_body> request(http::verb::post, "/", 11);
  request.set(http::field::host, "127.0.0.1");
  request.set(http::field::content_type, "application/json");
  request.body() = body;
  request.prepare_payload();
  beast::flat_buffer buffer;
  const double processStart = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  const double threadStart = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  for (auto _ : state) {
    http::write(socket, request);
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    benchmark::DoNotOptimize(response.body().data());
  }
  state.SetItemsProcessed(state.iterations());
  if (state.threads() == 1 && state.iterations() > 0) {
    // With one client the rest of the process's CPU time is the server's:
    // its cost per request, steadier than wall time on a busy machine.
    const double server = (cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processStart) -
                          (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - threadStart);
    state.counters["server_ns"] = server * 1e9 / static_cast<double>(state.iterations());
  }
}

void BM_BareVersionBody(benchmark::State& state) {
  requestLoop(state, servers().bareVersion->port(), servers().versionRequest);
}
void BM_RpcVersion(benchmark::State& state) {
  requestLoop(state, servers().rpc->listeningPort(), servers().versionRequest);
}
void BM_BareBlockBody(benchmark::State& state) {
  requestLoop(state, servers().bareBlock->port(), servers().blockRequest);
}
void BM_RpcGetBlockByHash(benchmark::State& state) {
  requestLoop(state, servers().rpc->listeningPort(), servers().blockRequest);
}

// The server's work for one request without the sockets: parse, dispatch,
// the method, the compact answer.
void handleLoop(benchmark::State& state, const std::string& body) {
  Servers& s = servers();
  dev::rpc::RpcApi api(std::make_unique<dev::rpc::KytV1>(s.client),
                       std::make_unique<dev::rpc::NetV1>(s.client));
  for (auto _ : state) benchmark::DoNotOptimize(api.handleRequest(body.c_str()));
  state.SetItemsProcessed(state.iterations());
}
void BM_HandleVersion(benchmark::State& state) { handleLoop(state, servers().versionRequest); }
void BM_HandleGetBlockByHash(benchmark::State& state) { handleLoop(state, servers().blockRequest); }
// What the block's own JSON costs inside kyt_getBlockByHash.
void BM_BlockToJson(benchmark::State& state) {
  const dev::core::Block& block = *servers().block;
  for (auto _ : state) benchmark::DoNotOptimize(block.toJson());
}

BENCHMARK(BM_BareVersionBody)->UseRealTime()->Threads(1)->Threads(4);
BENCHMARK(BM_RpcVersion)->UseRealTime()->Threads(1)->Threads(4);
BENCHMARK(BM_BareBlockBody)->UseRealTime()->Threads(1)->Threads(4);
BENCHMARK(BM_RpcGetBlockByHash)->UseRealTime()->Threads(1)->Threads(4);
BENCHMARK(BM_HandleVersion);
BENCHMARK(BM_HandleGetBlockByHash);
BENCHMARK(BM_BlockToJson);

// Prints the runs as usual and keeps each run's requests per second, so the
// ratios against the bare server can be printed at the end.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto rate = run.counters.find("items_per_second");
      if (rate != run.counters.end()) rates[run.benchmark_name()] = rate->second.value;
      const auto server = run.counters.find("server_ns");
      if (server != run.counters.end()) serverNs[run.benchmark_name()] = server->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
  std::map<std::string, double> serverNs;
};

void printRatios(const std::map<std::string, double>& rates,
                 const std::map<std::string, double>& serverNs) {
  const std::pair<const char*, const char*> pairs[] = {
      {"BM_RpcVersion", "BM_BareVersionBody"}, {"BM_RpcGetBlockByHash", "BM_BareBlockBody"}};
  for (const char* threads : {"/real_time/threads:1", "/real_time/threads:4"}) {
    for (const auto& pair : pairs) {
      const auto rpc = rates.find(std::string(pair.first) + threads);
      const auto bare = rates.find(std::string(pair.second) + threads);
      if (rpc == rates.end() || bare == rates.end() || bare->second <= 0) continue;
      std::printf("%s%s: %.2fx the bare server's requests per second (target >= 0.70x)\n",
                  pair.first, threads, rpc->second / bare->second);
      const auto rpcCpu = serverNs.find(std::string(pair.first) + threads);
      const auto bareCpu = serverNs.find(std::string(pair.second) + threads);
      if (rpcCpu == serverNs.end() || bareCpu == serverNs.end() || rpcCpu->second <= 0) continue;
      std::printf("%s%s: server CPU per request %.0f ns, bare %.0f ns (%.2fx)\n", pair.first,
                  threads, rpcCpu->second, bareCpu->second, bareCpu->second / rpcCpu->second);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printRatios(reporter.rates, reporter.serverNs);
  benchmark::Shutdown();
  return 0;
}
