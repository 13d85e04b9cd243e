// Broadcast of 10,000 small messages to 10 loopback sessions: messages per
// second and the receiving side's CPU per message, for the host's
// tcpBroadcast and, beside it, a bare Asio write loop of the same frames.
// The receivers are plain sockets read by one thread that counts frames by
// their headers, the same for both runs.
#include <array>
#include <atomic>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <glog/logging.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "bench/LoopbackNode.h"
#include "core/Transaction.h"
#include "crypto/SKey.h"
#include "p2p/ItemMessages.h"

namespace {

using namespace dev;

constexpr int sessionCount = 10;
constexpr int messageCount = 10000;

// Reads every frame arriving on its sockets and counts them; its CPU time
// is the receiving side's cost.
class Receivers {
 public:
  // Sockets must be added before start: run builds its poll list once and would not see a later
  // one. The descriptor belongs to this object from here on and is closed by the destructor.
  void add(int fd) { fds.push_back(fd); }
  void start() {
    thread = std::thread([this] { run(); });
    // The clock id can only be taken from a running thread, so cpuNanos is meaningful only after
    // start.
    pthread_getcpuclockid(thread.native_handle(), &clock);
  }
  // The join comes before the closes, so the thread never reads a closed descriptor. It also
  // requires that start was called, as joining a thread that was never started throws.
  ~Receivers() {
    stopping = true;
    thread.join();
    for (int fd : fds) close(fd);
  }
  uint64_t frames() const { return counted.load(); }
  // Nanoseconds of CPU the reading thread has used so far.
  int64_t cpuNanos() const {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
  }

 private:
  // Bytes of a frame whose end has not arrived yet, kept per socket because TCP may split a frame
  // at any point.
  struct Stream {
    std::vector<unsigned char> pending;
  };
  void run() {
    std::vector<pollfd> entries;
    for (int fd : fds) entries.push_back({fd, POLLIN, 0});
    std::vector<Stream> streams(fds.size());
    std::vector<unsigned char> chunk(256 * 1024);
    while (!stopping) {
      // The 50 ms limit lets the loop look at stopping again when no data comes, which bounds the
      // destructor's wait.
      if (poll(entries.data(), entries.size(), 50) <= 0) continue;
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!(entries[i].revents & POLLIN)) continue;
        const ssize_t n = recv(entries[i].fd, chunk.data(), chunk.size(), 0);
        if (n > 0) count(streams[i], chunk.data(), static_cast<std::size_t>(n));
      }
    }
  }
  // Counts the whole frames in the bytes so far and keeps the remainder for the next read. A frame
  // is a 4-byte header, whose last three bytes give the body length with the highest byte first,
  // and then the body. A header ending in 00 01 02 means 258 body bytes, so the frame takes 262;
  // with only 261 there, nothing is counted yet.
  void count(Stream& stream, const unsigned char* data, std::size_t n) {
    std::vector<unsigned char>& bytes = stream.pending;
    bytes.insert(bytes.end(), data, data + n);
    std::size_t at = 0;
    uint64_t whole = 0;
    while (bytes.size() - at >= 4) {
      const std::size_t length =
          (std::size_t(bytes[at + 1]) << 16) | (std::size_t(bytes[at + 2]) << 8) | bytes[at + 3];
      if (bytes.size() - at < 4 + length) break;
      at += 4 + length;
      ++whole;
    }
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    // Added once per read and not per frame, which keeps atomic operations out of the parsing
    // loop.
    counted += whole;
  }

  std::vector<int> fds;
  std::thread thread;
  clockid_t clock{};
  std::atomic<bool> stopping{false};
  std::atomic<uint64_t> counted{0};
};

// A host with `sessionCount` inbound sessions from the receivers.
struct HostFixture {
  HostFixture() {
    for (int i = 0; i < sessionCount; ++i) {
      utils::bytes<64> id;
      id[0] = static_cast<uint8_t>(i + 1);
      // The ids differ in their first byte, 1 to 10. Waiting for the host to list the session
      // matters: a broadcast sent earlier would miss this receiver, and waitForFrames would never
      // reach its target.
      const int fd = bench::handshake(node.tcpPort, id);
      while (!node.host->havePeerSession(id)) std::this_thread::yield();
      receivers.add(fd);
    }
    receivers.start();
  }

  // The order of these members matters: host and key are initialised from node, and receivers,
  // declared after it, is destroyed first, so the reading thread ends before the node does.
  bench::LoopbackNode node;
  Receivers receivers;
  p2p::Host* const host = node.host.get();
  const crypto::SKey& key = node.key;
};

std::shared_ptr<core::Transaction> smallTransaction(const crypto::KeyFace& key) {
  utils::bytes<64> data;
  data[0] = 7;
  auto transaction = std::make_shared<core::Transaction>(data);
  transaction->seal(&key);
  return transaction;
}

// There is no time limit, so the target must be exactly the frames sent since the receivers
// started.
void waitForFrames(const Receivers& receivers, uint64_t target) {
  while (receivers.frames() < target) std::this_thread::yield();
}

// A message is one broadcast, not one frame: 3 iterations are 30,000 messages but 300,000 frames,
// so the CPU figure covers the ten copies of a message.
void report(benchmark::State& state, int64_t cpuNanos) {
  const double messages = static_cast<double>(state.iterations()) * messageCount;
  state.counters["msgs/s"] = benchmark::Counter(messages, benchmark::Counter::kIsRate);
  state.counters["rx_cpu_ns/msg"] = static_cast<double>(cpuNanos) / messages;
}

void BM_HostBroadcast(benchmark::State& state) {
  google::SetStderrLogging(google::GLOG_ERROR);
  HostFixture fixture;
  p2p::NewTransactionMsg message("", smallTransaction(fixture.key));
  uint64_t expected = 0;
  const int64_t cpuBefore = fixture.receivers.cpuNanos();
  for (auto _ : state) {
    for (int i = 0; i < messageCount; ++i) fixture.host->tcpBroadcast(&message);
    // The receivers' count is never reset, so the target grows too: 100,000 after the first
    // iteration, 200,000 after the second. Waiting inside the loop makes the time cover delivery
    // and not just the handing over of messages.
    expected += static_cast<uint64_t>(messageCount) * sessionCount;
    waitForFrames(fixture.receivers, expected);
  }
  report(state, fixture.receivers.cpuNanos() - cpuBefore);
}
BENCHMARK(BM_HostBroadcast)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same frames written by a plain loop of blocking gathered writes.
void BM_BareAsioWriteLoop(benchmark::State& state) {
  crypto::SKey key;
  key.randomInit();
  p2p::NewTransactionMsg message("enode://" + key.getPublicKey().toString() + "@127.0.0.1:4000",
                                 smallTransaction(key));
  const p2p::SerializedMessage payload = message.serialized();
  // The length in the header includes the closing CR LF: a payload of 200 bytes gives 202, and 206
  // bytes on the wire with the header.
  const std::size_t length = static_cast<std::size_t>(payload.second) + 2;
  const unsigned char header[4] = {0x76, static_cast<unsigned char>(length >> 16),
                                   static_cast<unsigned char>(length >> 8),
                                   static_cast<unsigned char>(length)};
  const char crlf[] = "\r\n";
  // These buffers only point at header, payload and crlf, which must outlive the loop. The
  // explicit 2 leaves out the string's terminating zero, which would shift every following frame.
  const std::array<boost::asio::const_buffer, 3> frame{
      boost::asio::buffer(header), boost::asio::buffer(payload.first.get(), payload.second),
      boost::asio::buffer(crlf, 2)};

  boost::asio::io_context ioContext;
  // Port 0 lets the system choose a free port, read back below for the receivers to connect to.
  boost::asio::ip::tcp::acceptor acceptor(
      ioContext, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  Receivers receivers;
  std::vector<boost::asio::ip::tcp::socket> sockets;
  for (int i = 0; i < sessionCount; ++i) {
    receivers.add(bench::connectTo(acceptor.local_endpoint().port()));
    sockets.push_back(acceptor.accept());
  }
  receivers.start();
  uint64_t expected = 0;
  const int64_t cpuBefore = receivers.cpuNanos();
  for (auto _ : state) {
    for (int i = 0; i < messageCount; ++i)
      for (auto& socket : sockets) boost::asio::write(socket, frame);
    expected += static_cast<uint64_t>(messageCount) * sessionCount;
    waitForFrames(receivers, expected);
  }
  report(state, receivers.cpuNanos() - cpuBefore);
}
BENCHMARK(BM_BareAsioWriteLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
