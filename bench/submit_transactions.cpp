// The submitter of scripts/bench-network.py: keep-alive JSON-RPC
// connections that send kyt_sendTransaction to a set of nodes as fast as
// they answer, so that the submitting side is not what limits a network
// benchmark.
//
// Usage: submit_transactions COUNT CONNECTIONS_PER_NODE PORT...
// Transaction n (0 <= n < COUNT) carries n as its data (128 hex digits) and
// goes to the node of connection n mod (CONNECTIONS_PER_NODE x nodes),
// connections taking the nodes in turn. For each transaction one line on
// standard output: "<node index> <sent ns> <answered ns> <hash>", the times
// on the wall clock (nanoseconds since the epoch) just before the request
// was written and just after its answer was read. Exit status 1 (with a
// line on standard error) when a node refused a transaction or a
// connection failed.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "HttpBench.h"

namespace {

struct Submitted {
  std::size_t node = 0;
  int64_t sent = 0;
  int64_t answered = 0;
  std::string hash;
};

int64_t wallNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string requestBody(uint64_t n) {
  char data[129];
  std::snprintf(data, sizeof data, "%0128" PRIx64, n);
  return httpbench::rpcBody("kyt_sendTransaction", std::string("{\"data\":\"") + data + "\"}");
}

// The hash out of an answer {"id":1,"jsonrpc":"2.0","result":"0x..."}; empty
// when it is not a result.
std::string resultOf(const std::string& answer) {
  const std::string member = "\"result\":\"";
  const auto at = answer.find(member);
  if (at == std::string::npos) return "";
  const auto begin = at + member.size();
  const auto end = answer.find('"', begin);
  return end == std::string::npos ? "" : answer.substr(begin, end - begin);
}

// One connection: submits transactions first, first + step, ... below
// count to the node on `port`, recording each into `out`; false with a
// line on standard error when something failed.
bool submitLoop(uint16_t port, std::size_t node, uint64_t first, uint64_t step, uint64_t count,
                std::vector<Submitted>& out) {
  try {
    httpbench::Connection connection(port);
    for (uint64_t n = first; n < count; n += step) {
      Submitted record;
      record.node = node;
      record.sent = wallNanoseconds();
      const std::string answer = connection.exchange(requestBody(n));
      record.answered = wallNanoseconds();
      record.hash = resultOf(answer);
      if (record.hash.empty()) {
        std::fprintf(stderr, "node %zu refused transaction %" PRIu64 ": %s\n", node, n,
                     answer.c_str());
        return false;
      }
      out.push_back(std::move(record));
    }
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "connection to port %u: %s\n", static_cast<unsigned>(port), e.what());
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s COUNT CONNECTIONS_PER_NODE PORT...\n", argv[0]);
    return 2;
  }
  const uint64_t count = std::strtoull(argv[1], nullptr, 10);
  const std::size_t perNode = std::strtoul(argv[2], nullptr, 10);
  std::vector<uint16_t> ports;
  for (int i = 3; i < argc; ++i) ports.push_back(static_cast<uint16_t>(std::atoi(argv[i])));
  const std::size_t connections = perNode * ports.size();
  if (connections == 0) return 2;

  std::vector<std::vector<Submitted>> records(connections);
  std::vector<char> ok(connections, 0);
  std::vector<std::thread> threads;
  for (std::size_t c = 0; c < connections; ++c) {
    threads.emplace_back([&, c] {
      const std::size_t node = c % ports.size();
      ok[c] = submitLoop(ports[node], node, c, connections, count, records[c]);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& connection : records)
    for (const Submitted& record : connection)
      std::printf("%zu %" PRId64 " %" PRId64 " %s\n", record.node, record.sent, record.answered,
                  record.hash.c_str());
  for (char good : ok)
    if (!good) return 1;
  return 0;
}
