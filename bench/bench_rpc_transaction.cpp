// kyt_sendTransaction end to end: C++ clients on several keep-alive
// connections submit transactions to a real node (its client, its
// transaction thread and pool, its host and its JSON-RPC server) beside the
// bare Beast server answering the same bytes. Both servers run in a child
// process, so the node's CPU per transaction is read off that process
// alone, steady on a busy machine. Targets: at least 8,000 transactions per
// second, and at most 150 µs of node CPU per transaction. Runs of a few
// seconds (--benchmark_min_time=2) give steadier figures.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <glog/logging.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include "bench/HttpBench.h"
#include "tests/node/ClientHarness.h"

namespace {

using httpbench::BareServer;
using httpbench::Connection;
using httpbench::rpcBody;

struct Ports {
  uint16_t node = 0;
  uint16_t bare = 0;
};

pid_t serversPid = 0;
Ports ports;

// The child: a node with JSON-RPC on, and a bare server answering as the
// node does; both serve until the parent goes (its end of `lifeline` closes).
[[noreturn]] void serve(int portsOut, int lifeline) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  FLAGS_logtostderr = true;
  FLAGS_minloglevel = 1;  // no INFO line per transaction
  clienttest::NodeOptions options;
  options.http = true;
  options.httpPort = dev::p2p::test::freeTcpPort();
  // Transactions are stamped by the wall clock; on it the transaction thread
  // finds them in their second and hands them to the host's broadcast, as
  // in a running node.
  options.wallClock = true;
  clienttest::Node node(options);
  const std::string answer =
      "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":\"0x" + std::string(64, 'a') + "\"}\n";
  BareServer bare(answer);
  Ports out{options.httpPort, bare.port()};
  if (write(portsOut, &out, sizeof out) != static_cast<ssize_t>(sizeof out)) _exit(1);
  char byte;
  while (read(lifeline, &byte, 1) > 0) {
  }
  _exit(0);
}

// utime + stime of the servers' process, in seconds.
double serversCpu() {
  std::ifstream stat("/proc/" + std::to_string(serversPid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long utime = 0, stime = 0;
  for (int i = 3; i <= 15; ++i) {
    fields >> field;
    if (i == 14) utime = std::stoul(field);
    if (i == 15) stime = std::stoul(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Distinct data per request (thread, then a counter), as a client would send.
std::string transactionBody(int thread, uint64_t n) {
  char data[40];
  std::snprintf(data, sizeof data, "%08x%016llx", thread, static_cast<unsigned long long>(n));
  return rpcBody("kyt_sendTransaction", std::string("{\"data\":\"") + data + "\"}");
}

std::atomic<uint64_t> sequence{0};

// Each thread one connection; thread 0 reads the servers' CPU between the
// start and the end of the timed loop, which all threads begin and end
// together.
void submitLoop(benchmark::State& state, uint16_t port) {
  Connection connection(port);
  double cpuStart = 0;
  if (state.thread_index() == 0) cpuStart = serversCpu();
  for (auto _ : state) {
    const std::string answer =
        connection.exchange(transactionBody(state.thread_index(), ++sequence));
    if (answer.find("\"result\":\"0x") == std::string::npos) {
      state.SkipWithError(("unexpected answer: " + answer).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0 && state.iterations() > 0) {
    const double total = static_cast<double>(state.iterations()) * state.threads();
    state.counters["server_us"] = (serversCpu() - cpuStart) * 1e6 / total;
  }
}

void BM_BareSendTransactionBody(benchmark::State& state) {
  submitLoop(state, ports.bare);
}
void BM_NodeSendTransaction(benchmark::State& state) {
  submitLoop(state, ports.node);
}

BENCHMARK(BM_BareSendTransactionBody)->UseRealTime()->Threads(1)->Threads(4)->Threads(8);
BENCHMARK(BM_NodeSendTransaction)->UseRealTime()->Threads(1)->Threads(4)->Threads(8);

void printSummary(const httpbench::RateReporter& reporter) {
  for (const char* threads :
       {"/real_time/threads:1", "/real_time/threads:4", "/real_time/threads:8"}) {
    const auto node = reporter.rates.find(std::string("BM_NodeSendTransaction") + threads);
    const auto bare = reporter.rates.find(std::string("BM_BareSendTransactionBody") + threads);
    if (node == reporter.rates.end() || bare == reporter.rates.end()) continue;
    const auto cpu = reporter.serverCpu.find(node->first);
    std::printf(
        "kyt_sendTransaction%s: %.0f tx/s (target >= 8000), %.2fx the bare server; "
        "node CPU %.0f us per transaction (target <= 150)\n",
        threads, node->second, node->second / bare->second,
        cpu == reporter.serverCpu.end() ? 0.0 : cpu->second);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  int portPipe[2];
  int lifeline[2];
  if (pipe(portPipe) != 0 || pipe(lifeline) != 0) return 1;
  serversPid = fork();
  if (serversPid < 0) return 1;
  if (serversPid == 0) {
    close(portPipe[0]);
    close(lifeline[1]);
    serve(portPipe[1], lifeline[0]);
  }
  close(portPipe[1]);
  close(lifeline[0]);
  if (read(portPipe[0], &ports, sizeof ports) != static_cast<ssize_t>(sizeof ports)) {
    std::fprintf(stderr, "the servers did not start\n");
    return 1;
  }
  httpbench::RateReporter reporter("server_us");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printSummary(reporter);
  benchmark::Shutdown();
  close(lifeline[1]);
  waitpid(serversPid, nullptr, 0);
  return 0;
}
