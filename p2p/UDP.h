// The UDP transport of node discovery: one datagram socket and two threads.
// The receive thread turns every datagram into a udp_package on
// receiveChannel; the send thread takes packages from sendChannel and sends
// each as one datagram. A datagram is one serialised peer message of at
// most maxDatagramSize bytes, with nothing before or after it.
//
// The host owns the one UDP object, calls start_listening and then
// start_receiving once at start-up. Its UDP dispatch thread pops
// receiveChannel; the discovery table and the datagram handler push into
// sendChannel (a push waits until the send thread takes the package). No
// lock is taken here: the channels are the only hand-over. Only plain
// threads wait in them (their waits switch no fiber stacks).
//
// Ending it (the running node never does): an owner stops the producers of
// sendChannel, calls stop_receiving while the consumer of receiveChannel
// still runs, then closes receiveChannel, waits for that consumer, and
// destroys the object, so no datagram is lost in a closing channel.
// Neither copyable nor movable.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "p2p/sock.h"
#include "utils/Channel.h"
#include "utils/LogLimit.h"

namespace dev {
namespace p2p {

// The largest datagram sent or accepted: room for a Neighbors reply of 16
// address texts (about 2.7 kB) with a wide margin, below the 64 kB limit.
constexpr int maxDatagramSize = 10240;

// One datagram in transit. Intentionally copyable: the bytes are shared.
struct udp_package {
  // The datagram's bytes (an array, released with delete[]) and its length.
  std::pair<std::shared_ptr<unsigned char>, int> data;
  // Dotted IPv4 text: the source of a received datagram, the destination of
  // one to send.
  std::string ip;
  // Source port when received, destination port when sent; host byte order.
  uint16_t port = 0;
};

using UdpChannel = dev::utils::Channel<udp_package>;

// The lines that datagrams (and the sends that a Neighbors answer points
// at) may cause: per source address a minute, enough to show what it sends
// as for a TCP peer; and over all sources, with the suppression lines at
// most about 1.1 KB each, near 60 KB of log a minute under a sustained flood.
constexpr std::size_t kDatagramLinesPerSource = 10;
constexpr std::size_t kDatagramLinesPerWindow = 50;

class UDP : public sock {
 public:
  // A blocking datagram socket for 0.0.0.0 and `port`; not opened yet.
  explicit UDP(uint16_t port);
  // Stops receiving, closes both channels, waits for the two threads, then
  // closes the socket when start_listening opened it.
  ~UDP() override;

  // Starts the send thread, then the receive thread; call once, after
  // start_listening.
  void start_receiving();
  // Ends the receive thread and waits for it: its receive is woken, and a
  // package it holds is first taken by the consumer of receiveChannel, which
  // must still run. Idempotent; sending goes on.
  void stop_receiving();

  // Hands one package to the send thread; waits until it takes it. false
  // when sendChannel is closed (the package is dropped).
  bool send(udp_package package);

  // Received datagrams, one package each; popped by the UDP dispatch thread.
  UdpChannel receiveChannel{dev::utils::ChannelWaits::ThreadsOnly};
  // Datagrams to send; filled by the discovery table and datagram handler.
  UdpChannel sendChannel{dev::utils::ChannelWaits::ThreadsOnly};

 private:
  void send_data_loop();
  void receive_data_loop();
  // Asks the receive thread to end and wakes its receive.
  void wakeReceiver();
  // Sends one package as a datagram; a failure is logged (bounded per
  // destination and in all: peers' Neighbors answers choose destinations)
  // and the package dropped. The send thread's.
  void sendOne(const udp_package& package);

  // Set by the destructor; the receive thread ends at its next turn.
  std::atomic<bool> stopping{false};
  std::thread sendThread;
  std::thread receiveThread;
  // The send thread's bound on failure lines.
  utils::LogLimit sendLogLimit{"failed discovery send", kDatagramLinesPerSource,
                               kDatagramLinesPerWindow};
};

}  // namespace p2p
}  // namespace dev
