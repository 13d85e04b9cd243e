// Test support for the host's TCP side: free loopback ports, a raw peer on
// plain POSIX sockets that speaks the handshake and frames from bytes built
// by hand, a node under test with its own key, host options and channels,
// a collector
// that drains a channel, and a log watch. Every wait is bounded.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/fiber/exceptions.hpp>

#include "crypto/SKey.h"
#include "p2p/Host.h"
#include "p2p/MessageHandler.h"
#include "p2p/PeerChannels.h"
#include "p2p/codec/Codec.h"
#include "tests/support/LogCapture.h"
#include "utils/BatchQueue.h"
#include "utils/bytes.h"

namespace dev {
namespace p2p {
namespace test {

using namespace std::chrono_literals;

// Long enough for any loopback exchange on a loaded machine.
constexpr std::chrono::milliseconds patience = 10s;

// A loopback port that was free a moment ago.
uint16_t freeTcpPort();
uint16_t freeUdpPort();

// Polls `condition` until it holds or `timeout` passes; its last verdict.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = patience);

// The number of threads of this process now.
std::size_t threadCount();

// A random 64-byte node id.
utils::bytes<64> randomId();

// "enode://<id>@127.0.0.1:<port>" built by hand (both ports equal).
std::string enodeOf(const utils::bytes<64>& id, uint16_t port);

// A frame as the protocol writes it: 0x76, the 3-byte length of payload plus
// CR LF, the payload, CR LF.
std::string frameOf(const std::string& payload);

// A frame body as a session cuts it: the payload and CR LF.
Frame bodyOf(const std::string& payload);

// A NewTransaction message (type 5) from `from` with a transaction whose
// data bytes are all `fill`, encoded by the schema.
std::string transactionPayload(const std::string& from, uint8_t fill);

// A NewVote message (type 6) from `from` with an empty vote.
std::string votePayload(const std::string& from);

// A connection on a plain socket, closed on destruction.
class RawPeer {
 public:
  explicit RawPeer(int fd = -1) : fd(fd) {}
  RawPeer(RawPeer&& other) noexcept : fd(other.fd) { other.fd = -1; }
  RawPeer& operator=(RawPeer&& other) noexcept;
  ~RawPeer() { close(); }

  // Connects to 127.0.0.1:port; false on failure.
  bool connectTo(uint16_t port);
  // Makes the kernel's receive buffer small (before connecting).
  void shrinkReceiveBuffer();
  // Connects from that loopback address (before connecting); false on failure.
  bool bindSource(const std::string& address);
  bool sendAll(const std::string& bytes) const;
  // Exactly n bytes, or nothing when the peer closes or time runs out.
  std::optional<std::string> readExact(std::size_t n,
                                       std::chrono::milliseconds timeout = patience) const;
  // The payload of the next frame (without header and CR LF).
  std::optional<std::string> readFrame(std::chrono::milliseconds timeout = patience) const;
  // True when the other side has closed the connection (EOF or reset)
  // within the time; bytes arriving before are discarded.
  bool waitClosed(std::chrono::milliseconds timeout = patience) const;
  // True when nothing has arrived and the connection is still open.
  bool quietAndOpen() const;
  // Dials the host, sends the address text of `id` and reads the ack.
  bool handshake(uint16_t port, const utils::bytes<64>& id, uint16_t ownPort);
  void close();
  // Ends both directions; wakes a thread waiting to read.
  void shutdownBoth() const;
  bool valid() const { return fd >= 0; }

 private:
  int fd;
};

// A listening socket on a free loopback port.
class RawListener {
 public:
  RawListener();
  ~RawListener();
  uint16_t port() const { return listenPort; }
  // The next inbound connection, or an invalid peer after the timeout.
  RawPeer accept(std::chrono::milliseconds timeout = patience) const;

 private:
  int fd;
  uint16_t listenPort;
};

// Pops a channel on its own thread and keeps what it took.
template <typename Element>
class Collector {
 public:
  explicit Collector(dev::utils::Channel<Element>* channel)
      : closeInput([channel] { channel->close(); }), thread([this, channel] {
          // value_pop: the synchronisation messages have no default value.
          for (;;) {
            try {
              Element element = channel->value_pop();
              std::lock_guard<std::mutex> lock(itemsMutex);
              items.push_back(std::move(element));
            } catch (const boost::fibers::fiber_error&) {
              return;  // closed
            }
          }
        }) {}
  // The same for a batch queue: every value queued before stop() is kept.
  explicit Collector(dev::utils::BatchQueue<Element>* queue)
      : closeInput([queue] { queue->close(); }), thread([this, queue] {
          std::vector<Element> batch;
          while (queue->popBatch(batch, 256)) {
            std::lock_guard<std::mutex> lock(itemsMutex);
            for (Element& element : batch) items.push_back(std::move(element));
          }
        }) {}
  ~Collector() { stop(); }
  // Closes the channel and joins the thread: every value a push handed over
  // before this call is then counted, so a count read afterwards is final.
  void stop() {
    closeInput();
    if (thread.joinable()) thread.join();
  }

  std::size_t size() const {
    std::lock_guard<std::mutex> lock(itemsMutex);
    return items.size();
  }
  bool waitSize(std::size_t n) const {
    return waitUntil([this, n] { return size() >= n; });
  }
  Element at(std::size_t i) const {
    std::lock_guard<std::mutex> lock(itemsMutex);
    return items.at(i);
  }

 private:
  const std::function<void()> closeInput;
  mutable std::mutex itemsMutex;  // guards items; leaf lock
  std::vector<Element> items;
  std::thread thread;
};

// The handler of a node under test: the transactions and votes its
// sessions deliver go into the two channels, as the node's own handler
// pushes them (waiting for a consumer, dropped once the channel is closed
// or the session closing); messages of other kinds are dropped.
class ChannelHandler : public MessageHandler {
 public:
  void onMessage(const SessionRef& session, const Envelope& message,
                 const PeerLogLimit& logLimit) override;

  TransactionChannel transactionChannel{dev::utils::ChannelWaits::ThreadsOnly};
  VoteChannel voteChannel{dev::utils::ChannelWaits::ThreadsOnly};
  // Called first with every message, on its session's loop thread; set
  // before the node starts. It may wait or throw.
  std::function<void(const Envelope&)> beforePush;
};

// A node under test: key, handler, stop flag and host on free ports, built
// with the given options. The channels are closed before the host goes.
class TestNode {
 public:
  explicit TestNode(HostOptions options = HostOptions());
  ~TestNode();
  // The host's start_network.
  void start();
  void closeChannels();

  crypto::SKey key;
  std::atomic<bool> stopFlag{false};
  ChannelHandler handler;
  TransactionChannel& transactionChannel = handler.transactionChannel;
  VoteChannel& voteChannel = handler.voteChannel;
  const uint16_t tcpPort;
  const uint16_t udpPort;
  std::shared_ptr<Host> host;
};

// A loopback source address for the i-th of many peers, so that each
// address holds less than its share of a node's inbound connections:
// 127.0.0.2 for the first Host::inboundPerSource, then 127.0.0.3, ...
std::string spreadSource(std::size_t i);

// Makes the node dial `id` at the listener and answers as that node; the
// connection once the node holds the session, or an invalid peer.
RawPeer dialledSession(const TestNode& node, const RawListener& listener,
                       const utils::bytes<64>& id);

// A raw peer under a fresh id, to be given a session on a node.
struct Peer {
  utils::bytes<64> id = randomId();
  uint16_t port = 4000;
  std::string source;  // the loopback address it connects from; empty: any
  RawPeer socket;
  std::string text() const { return enodeOf(id, port); }
  // Handshakes with the node and waits until its session is registered.
  bool join(const TestNode& node);
};

// Log lines written while it exists, searchable while more arrive.
class LogWatch {
 public:
  // Waits until some line holds `text`.
  bool waitFor(const std::string& text, std::chrono::milliseconds timeout = patience);
  // How many lines so far hold `text`.
  std::size_t count(const std::string& text);

 private:
  void drain();
  dev::test::LogCapture capture;
  std::vector<std::string> lines;
};

}  // namespace test
}  // namespace p2p
}  // namespace dev
