// Throughput of the JSON-RPC server over loopback keep-alive connections for
// kyt_version and kyt_getBlockByHash, beside a bare Beast server (one thread,
// asynchronous, keep-alive) that answers every request with a fixed body of
// the same size. The target: the RPC server reaches at least 0.7x the bare
// server's requests per second (0.8x for a block of 8,192 transactions); the
// ratios are printed after the run. The handler alone (no sockets) shows what
// one request costs inside the server.
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <time.h>
#include <utility>

#include <benchmark/benchmark.h>
#include <glog/logging.h>

#include "bench/HttpBench.h"
#include "core/blockJsonText.h"
#include "rpc/KytV1.h"
#include "rpc/NetV1.h"
#include "rpc/RpcApi.h"
#include "rpc/RpcServer.h"
#include "tests/rpc/FakeClient.h"
#include "utils/version.h"

namespace {

using dev::rpc::test::FakeClient;
using httpbench::BareServer;
using httpbench::Connection;
using httpbench::cpuSeconds;
using httpbench::rpcBody;

// The block served by kyt_getBlockByHash: a few items, like a quiet chain;
// and a full one, whose answer is mostly hex.
constexpr std::size_t kBlockTransactions = 8;
constexpr std::size_t kBlockVotes = 4;
constexpr std::size_t kLargeBlockTransactions = 8192;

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
    largeBlock = dev::rpc::test::makeBlock(client->key, 3, 3, kLargeBlockTransactions, 0, 0);
    client->store(largeBlock);
    versionRequest = rpcBody("kyt_version", "[]");
    blockRequest =
        rpcBody("kyt_getBlockByHash", "[\"" + block->getHeader()->getHash().toString(true) + "\"]");
    largeBlockRequest = rpcBody("kyt_getBlockByHash",
                                "[\"" + largeBlock->getHeader()->getHash().toString(true) + "\"]");
    rpc = std::make_unique<dev::rpc::RpcServer>(client, "127.0.0.1", 0, dev::rpc::ApiVersion::V1);
    rpc->start_hv();
    dev::rpc::RpcApi api(std::make_unique<dev::rpc::KytV1>(client),
                         std::make_unique<dev::rpc::NetV1>(client));
    bareVersion = std::make_unique<BareServer>(api.handleRequest(versionRequest.c_str()));
    bareBlock = std::make_unique<BareServer>(api.handleRequest(blockRequest.c_str()));
    bareLargeBlock = std::make_unique<BareServer>(api.handleRequest(largeBlockRequest.c_str()));
  }

  std::shared_ptr<FakeClient> client = std::make_shared<FakeClient>();
  std::shared_ptr<dev::core::Block> block;
  std::shared_ptr<dev::core::Block> largeBlock;
  std::string versionRequest;
  std::string blockRequest;
  std::string largeBlockRequest;
  std::unique_ptr<dev::rpc::RpcServer> rpc;
  std::unique_ptr<BareServer> bareVersion;
  std::unique_ptr<BareServer> bareBlock;
  std::unique_ptr<BareServer> bareLargeBlock;
};

Servers& servers() {
  static Servers instance;
  return instance;
}

// One keep-alive connection sending the same request again and again; each
// iteration is one request end to end.
void requestLoop(benchmark::State& state, uint16_t port, const std::string& body) {
  Connection connection(port);
  const double processStart = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  const double threadStart = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  for (auto _ : state) benchmark::DoNotOptimize(connection.exchange(body));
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
void BM_BareLargeBlockBody(benchmark::State& state) {
  requestLoop(state, servers().bareLargeBlock->port(), servers().largeBlockRequest);
}
void BM_RpcGetLargeBlockByHash(benchmark::State& state) {
  requestLoop(state, servers().rpc->listeningPort(), servers().largeBlockRequest);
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
void BM_HandleVersion(benchmark::State& state) {
  handleLoop(state, servers().versionRequest);
}
void BM_HandleGetBlockByHash(benchmark::State& state) {
  handleLoop(state, servers().blockRequest);
}
// What the block's own JSON costs inside kyt_getBlockByHash.
void BM_BlockToJson(benchmark::State& state) {
  const dev::core::Block& block = *servers().block;
  for (auto _ : state) benchmark::DoNotOptimize(block.toJson());
}
// The same block's answer text as the server writes it: streamed, without a tree.
void BM_BlockJsonText(benchmark::State& state) {
  const dev::core::Block& block = *servers().block;
  for (auto _ : state) benchmark::DoNotOptimize(dev::core::blockJsonText(block));
}
void BM_HandleGetLargeBlockByHash(benchmark::State& state) {
  handleLoop(state, servers().largeBlockRequest);
}
void BM_LargeBlockJsonText(benchmark::State& state) {
  const dev::core::Block& block = *servers().largeBlock;
  for (auto _ : state) benchmark::DoNotOptimize(dev::core::blockJsonText(block));
}

BENCHMARK(BM_BareVersionBody)->UseRealTime()->Threads(1)->Threads(4);
BENCHMARK(BM_RpcVersion)->UseRealTime()->Threads(1)->Threads(4);
BENCHMARK(BM_BareBlockBody)->UseRealTime()->Threads(1)->Threads(4);
BENCHMARK(BM_RpcGetBlockByHash)->UseRealTime()->Threads(1)->Threads(4);
BENCHMARK(BM_BareLargeBlockBody)->UseRealTime()->Threads(1)->Threads(4);
BENCHMARK(BM_RpcGetLargeBlockByHash)->UseRealTime()->Threads(1)->Threads(4);
BENCHMARK(BM_HandleVersion);
BENCHMARK(BM_HandleGetBlockByHash);
BENCHMARK(BM_BlockToJson);
BENCHMARK(BM_BlockJsonText);
BENCHMARK(BM_HandleGetLargeBlockByHash);
BENCHMARK(BM_LargeBlockJsonText);

void printRatios(const std::map<std::string, double>& rates,
                 const std::map<std::string, double>& serverNs) {
  struct Pair {
    const char* rpc;
    const char* bare;
    double target;
  };
  const Pair pairs[] = {{"BM_RpcVersion", "BM_BareVersionBody", 0.7},
                        {"BM_RpcGetBlockByHash", "BM_BareBlockBody", 0.7},
                        {"BM_RpcGetLargeBlockByHash", "BM_BareLargeBlockBody", 0.8}};
  for (const char* threads : {"/real_time/threads:1", "/real_time/threads:4"}) {
    for (const auto& pair : pairs) {
      const auto rpc = rates.find(std::string(pair.rpc) + threads);
      const auto bare = rates.find(std::string(pair.bare) + threads);
      if (rpc == rates.end() || bare == rates.end() || bare->second <= 0) continue;
      std::printf("%s%s: %.2fx the bare server's requests per second (target >= %.2fx)\n", pair.rpc,
                  threads, rpc->second / bare->second, pair.target);
      const auto rpcCpu = serverNs.find(std::string(pair.rpc) + threads);
      const auto bareCpu = serverNs.find(std::string(pair.bare) + threads);
      if (rpcCpu == serverNs.end() || bareCpu == serverNs.end() || rpcCpu->second <= 0) continue;
      std::printf("%s%s: server CPU per request %.0f ns, bare %.0f ns (%.2fx)\n", pair.rpc, threads,
                  rpcCpu->second, bareCpu->second, bareCpu->second / rpcCpu->second);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  httpbench::RateReporter reporter("server_ns");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printRatios(reporter.rates, reporter.serverCpu);
  benchmark::Shutdown();
  return 0;
}
