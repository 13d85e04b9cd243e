// What peers' sessions cost a node, measured on a real host with real
// loopback sessions from plain sockets:
//  - BM_IdleSessionsResident/N: the process's resident memory with N idle
//    sessions (0, 10 and the most the node admits) beside the same node with
//    none, and again after every session has sent one frame of the largest
//    size (and a transaction that shows it was taken). Goal: an idle session
//    costs under 256 KiB, before and after its large frame.
//  - BM_HandshakeWhileFlooded: the time of an honest handshake while another
//    peer sends nothing but pieces of millions of empty frames, beside
//    BM_HandshakeIdle, the same handshake with nobody sending. Goal: under
//    50 ms.
#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <thread>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>
#include <glog/logging.h>

#include "bench/LoopbackNode.h"
#include "p2p/ItemMessages.h"
#include "p2p/Session.h"

namespace {

using namespace dev;
using Clock = std::chrono::steady_clock;

constexpr double kib = 1024.0;

std::size_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

utils::bytes<64> randomId() {
  static std::mt19937_64 engine{std::random_device{}()};
  utils::bytes<64> id;
  for (std::size_t i = 0; i < id.size; ++i) id[i] = static_cast<uint8_t>(engine());
  return id;
}

// Polls until the condition holds; false after 30 s.
template <typename Condition>
bool waitFor(Condition condition) {
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Each figure is best read from a run of its own (--benchmark_filter), as
// memory freed by an earlier run stays with the process and is reused.

// Resident memory once it has stopped moving (threads started, pages
// touched): the least of several readings a little apart.
std::size_t settledResident() {
  std::size_t least = residentBytes();
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    least = std::min(least, residentBytes());
  }
  return least;
}

std::string transactionFrame(const std::string& from) {
  utils::bytes<64> data;
  data[0] = 1;
  const p2p::SerializedMessage payload =
      p2p::NewTransactionMsg(from, std::make_shared<core::Transaction>(data)).serialized();
  return bench::frameOf(std::string(reinterpret_cast<const char*>(payload.first.get()),
                                    static_cast<std::size_t>(payload.second)));
}

struct Peer {
  utils::bytes<64> id = randomId();
  int fd = -1;
};

void BM_IdleSessionsResident(benchmark::State& state) {
  google::SetStderrLogging(google::GLOG_ERROR);
  const std::size_t count = static_cast<std::size_t>(state.range(0));
  // The sender's own bytes exist before the first reading. The body reads
  // as no message at once (a zero byte is no field tag), so the figure is
  // the session's own buffers, not what a message parser makes of a body.
  const std::string large = bench::frameOf(std::string(p2p::Session::payloadLimit, '\0'));
  for (auto _ : state) {
    bench::LoopbackNode node;
    const std::size_t before = settledResident();
    std::vector<Peer> peers(count);
    for (Peer& peer : peers) {
      peer.fd = bench::handshake(node.tcpPort, peer.id);
      if (peer.fd < 0 || !waitFor([&] { return node.host->havePeerSession(peer.id); })) {
        state.SkipWithError("a handshake failed");
        return;
      }
    }
    const std::size_t idle = settledResident();
    // Sent apart: a joined copy would be the bench's own retained memory.
    for (Peer& peer : peers) {
      bench::sendAll(peer.fd, large);
      bench::sendAll(peer.fd, transactionFrame(bench::textOf(peer.id)));
    }
    if (!waitFor([&] { return node.taken.load() == count; })) {
      state.SkipWithError("a large frame was not taken");
      return;
    }
    const std::size_t afterLarge = settledResident();
    const double sessions = count == 0 ? 1.0 : static_cast<double>(count);
    state.counters["node_KiB"] = static_cast<double>(before) / kib;
    state.counters["idle_KiB/session"] =
        (static_cast<double>(idle) - static_cast<double>(before)) / kib / sessions;
    state.counters["after_large_KiB/session"] =
        (static_cast<double>(afterLarge) - static_cast<double>(before)) / kib / sessions;
    for (Peer& peer : peers) close(peer.fd);
  }
}
BENCHMARK(BM_IdleSessionsResident)
    ->Arg(0)
    ->Arg(10)
    // The most sessions the node admits: its inbound limit.
    ->Arg(22)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One piece of the largest size made of empty frames, closed by an empty
// frame whose body is the CR LF that ends the piece.
std::string emptyFramesPiece() {
  const std::string last("\x76\x00\x00\x02\r\n", 6);
  std::string piece;
  for (std::size_t i = 0; i < (p2p::Session::readLimit - last.size()) / 4; ++i)
    piece.append("\x76\x00\x00\x00", 4);
  return piece + last;
}

// One honest handshake per iteration; its session is closed and gone before
// the next one, outside the timing. The slowest one is reported too.
void honestHandshakes(benchmark::State& state, bench::LoopbackNode& node) {
  std::chrono::duration<double, std::milli> slowest{0};
  for (auto _ : state) {
    const utils::bytes<64> id = randomId();
    const auto start = Clock::now();
    const int fd = bench::handshake(node.tcpPort, id);
    slowest = std::max<std::chrono::duration<double, std::milli>>(slowest, Clock::now() - start);
    state.PauseTiming();
    if (fd < 0) {
      state.SkipWithError("the honest handshake failed");
      break;
    }
    close(fd);
    waitFor([&] { return !node.host->havePeerSession(id); });
    state.ResumeTiming();
  }
  state.counters["slowest_ms"] = slowest.count();
}

void BM_HandshakeWhileFlooded(benchmark::State& state) {
  google::SetStderrLogging(google::GLOG_ERROR);
  bench::LoopbackNode node;
  const std::string piece = emptyFramesPiece();
  const utils::bytes<64> flooderId = randomId();
  const int flooder = bench::handshake(node.tcpPort, flooderId);
  if (flooder < 0) {
    state.SkipWithError("the flooder's handshake failed");
    return;
  }
  std::atomic<bool> flooding{true};
  std::atomic<uint64_t> pieces{0};
  std::thread writer([&] {
    while (flooding && bench::sendAll(flooder, piece)) ++pieces;
  });
  // The node is busy with the flood before the first handshake.
  waitFor([&] { return pieces.load() >= 1; });
  honestHandshakes(state, node);
  flooding = false;
  shutdown(flooder, SHUT_RDWR);
  writer.join();
  close(flooder);
}
BENCHMARK(BM_HandshakeWhileFlooded)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HandshakeIdle(benchmark::State& state) {
  google::SetStderrLogging(google::GLOG_ERROR);
  bench::LoopbackNode node;
  honestHandshakes(state, node);
}
BENCHMARK(BM_HandshakeIdle)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
