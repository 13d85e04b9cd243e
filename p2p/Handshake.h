// The handshake of one new TCP connection, before it becomes a peer session.
//
// The dialer writes its own node address text; the acceptor reads it (one
// read of at most 512 bytes), learns the dialer's identity from it and
// answers with the fixed 5-byte acknowledgment `ack`, which the dialer reads
// exactly (so a frame the acceptor sends right after it stays in the socket
// for the session). Both steps must finish within the host options'
// handshakeTimeout. On success the host's startPeerSession() takes the
// connection; on failure the socket is closed, with the INFO line
// "Handshake failed, reason: <text>, error: <msg>" for time-outs and socket
// errors, and "Invalid nodeInfo: <text>" for an unreadable text (a refused
// acknowledgment closes the connection silently). Both lines count
// against the host's handshake limit, by the peer's address. The socket
// sends without delay from the start.
//
// Created by the host's accept handler (acceptor) or connect handler
// (dialer) with the connection's admission, recorded weakly in the host's
// handshake list, then started with transition(success). On success the
// admission goes to startPeerSession(); on failure it is released at once.
// It keeps itself alive through its pending operations.
// All its work runs on the network thread; remoteId() may be called from any
// thread. The host must outlive every handshake. Neither copyable nor movable.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include "p2p/ConnectionCount.h"
#include "p2p/NodeInfo.h"
#include "p2p/TCPSocket.h"
#include "utils/Mutex.h"
#include "utils/bytes.h"

namespace dev {
namespace p2p {

class Host;

class Handshake : public std::enable_shared_from_this<Handshake> {
 public:
  // The acceptor's answer: four printable characters and a NUL, the same in
  // every node.
  static constexpr std::array<char, 5> ack{{'T', 'S', 'V', '1', '\0'}};
  // The acceptor's single read of the address text: a valid text has at
  // most 173 characters.
  static constexpr std::size_t authReadLimit = 512;

  // Failure reasons (the handshake itself sets only timeout and tcpError).
  enum Reason { noFailure = 0, timeout = 2, tcpError = 3, duplicateConnect = 5 };
  // The text of a failure reason, as log lines write it.
  static const char* reasonText(int reason);

  // The dialer's handshake with the node being dialled.
  Handshake(Host* host, std::shared_ptr<TCPSocket> socket, std::shared_ptr<NodeInfo> remote,
            Admission admission);
  // The acceptor's handshake; the remote is a zero-id placeholder until the
  // dialer's text has been read.
  Handshake(Host* host, std::shared_ptr<TCPSocket> socket, Admission admission);
  Handshake(const Handshake&) = delete;
  Handshake& operator=(const Handshake&) = delete;
  virtual ~Handshake() = default;

  // Advances the state machine with the result of the step that completed
  // (the host passes a success code to start it).
  void transition(const boost::system::error_code& ec);

  // Ends the handshake at once, without a log line (the host is stopping).
  void cancel();

  // The id of the peer as known so far (zero for an acceptor before step 1).
  utils::bytes<64> remoteId() const;

 private:
  enum State { failed = -1, created = 0, firstStep = 1, secondStep = 5 };

  void armTimer();
  void disarmTimer();
  void onTimer(const boost::system::error_code& ec, unsigned generation);
  void writeAuth();
  void readAuth();
  void writeAck();
  void readAck();
  void finish();
  void error(const boost::system::error_code& ec);

  int state = created;
  bool cancelled = false;
  int failureReason = noFailure;
  Host* const host;
  // Guards remote, which the acceptor replaces once while the connect
  // thread may read its id; a leaf lock, taken after the host's mutexes.
  mutable utils::Mutex remoteMutex;
  std::shared_ptr<NodeInfo> remote GUARDED_BY(remoteMutex);
  const bool originated;
  std::shared_ptr<TCPSocket> socket;
  // The peer's address, for the limit of the lines it causes.
  const std::string source;
  Admission admission;
  boost::asio::steady_timer timer;
  // When the handshake must be done by, set at its start.
  std::chrono::steady_clock::time_point deadline;
  // Counts the timer's arms and disarms: an expiry already queued when its
  // step completed carries an old count and is ignored.
  unsigned timerGeneration = 0;
  std::array<char, authReadLimit> authBuffer{};
  std::array<char, ack.size()> ackBuffer{};
};

}  // namespace p2p
}  // namespace dev
