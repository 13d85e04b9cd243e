// The node's peer-to-peer front: its identity, the UDP transport and the
// discovery table, the TCP acceptor, dialer, handshakes and session table,
// the framing of every session's stream and the sending of messages. It
// moves bytes and keeps sessions; what a message means is the business of
// the MessageHandler it is built with (MessageHandler.h), to which each
// session's packet loop hands the messages the session's node sent.
//
// One host per process, built by the client (std::make_shared) and started
// once with start_network(). Threads it starts: the network thread, which
// only runs the event loop of every TCP socket, handshake and timer and
// never blocks; one packet-loop thread per session (PacketLoop.h), on which
// the handler is called; the node-table thread, the UDP dispatch thread
// and the connect thread.
//
// Admission: every connection, accepted or dialled, counts from its accept
// or connect until its loop thread has ended, whatever becomes of its
// handshake or its table entry. An inbound connection is refused at once
// while more than maxPeers * acceptFactor are counted, unless an inbound
// session may make room for it (see replaceableSession and onStoredBlock)
// and fewer than replacingHandshakeLimit such handshakes are under way:
// its handshake, if it succeeds, then replaces that session. One source
// address holds at most inboundPerSource inbound connections and
// replacingPerSource of those handshakes. A session that has sent no frame
// for the options' sessionIdleTimeout is closed. A session naming the id
// of a live one (a frame within liveSessionWindow) is refused. Peer-caused
// lines count against logLimits, peer buffers against the options'
// peerMemory. A peer whose session cannot be set up (no thread, no memory)
// is refused with one ERROR line.
//
// Which thread may call what:
//  - tcpBroadcast, tcpSend, peerSession, havePeerSession, hasSessions,
//    isHandshaking, connect, outboundSessions, nodeToChange, nodeToConnect,
//    onStoredBlock and the accessors: any thread;
//  - startPeerSession, onHandshakeCompleted: the network thread (the
//    handshake); onSessionDisconnect: a packet loop.
//
// Failures: a peer's fault (an unreadable or oversized frame, a failed
// handshake, a claimed id, an idle, slow or memory-heavy session) closes its
// session or drops its input, with one line counted against the peer log
// limits; nothing is thrown for it, and datagram faults are dropped with
// rate-limited lines. The constructor throws boost::system::system_error
// when the TCP acceptor cannot be opened, configured, bound or put into
// listening; start_network ends the process with a FATAL line when the UDP
// socket cannot be set up or bound ("Set SO_REUSEADDR failed", "Bind UDP
// port error: ...").
//
// Lock order: handshakesMutex before sessionsMutex; a handshake's own lock
// after both; no bucket lock of the discovery table while either is held;
// no lock across a channel operation or a call of the handler.
//
// Destruction sets the stop flag, closes the host's channels, ends every
// connection and waits for the host's threads, the packet loops included.
// The handler must let a waiting loop return (close the channels it
// pushes into) before, must outlive the host, and the host must not be
// destroyed from one of its own threads. Neither copyable nor movable.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "p2p/ConnectionCount.h"
#include "p2p/DatagramHandler.h"
#include "p2p/Handshake.h"
#include "p2p/HostOptions.h"
#include "p2p/MessageHandler.h"
#include "p2p/Node.h"
#include "p2p/NodeInfo.h"
#include "p2p/NodeTableEvent.h"
#include "p2p/PacketLoop.h"
#include "p2p/PeerChannels.h"
#include "p2p/PeerLogLimit.h"
#include "p2p/PeerMemory.h"
#include "p2p/Session.h"
#include "p2p/TCPSocket.h"
#include "p2p/Table.h"
#include "p2p/UDP.h"
#include "utils/Mutex.h"
#include "utils/ThreadSafety.h"
#include "utils/bytes.h"

namespace dev {
namespace crypto {
class KeyFace;
}

namespace p2p {

class MessageInterface;

class Host {
 public:
  // Binds the TCP port (boost::system::system_error naming the step that
  // failed) and builds the discovery table; nothing runs before
  // start_network. `handler` takes every message the sessions deliver;
  // neither it, `key` nor `stopFlag` is owned.
  Host(const utils::bytes<64>& nodeId, const std::vector<std::string>& bootNodes, uint16_t tcpPort,
       uint16_t udpPort, crypto::KeyFace* key, MessageHandler* handler, std::atomic<bool>* stopFlag,
       HostOptions options = HostOptions());
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  ~Host();

  // Starts UDP, the first accept, the host's threads, the discovery table
  // and the network thread; called once.
  void start_network();

  // Sends the message, stamped with the own address text and serialised
  // once, to every registered session; never waits for a peer. Without a
  // session nothing is stamped or serialised. A message too large for a
  // frame is refused with one ERROR line.
  void tcpBroadcast(MessageInterface* message);
  // The same for several messages, in order, with one hand-over to the
  // network thread for them all (each session writes them gathered).
  void tcpBroadcast(const std::vector<MessageInterface*>& messages) EXCLUDES(sessionsMutex);
  // The same to one session, when it is still the registered session of
  // its node; otherwise nothing is sent.
  void tcpSend(const SessionRef& session, MessageInterface* message) const EXCLUDES(sessionsMutex);

  // The registered live session of a node id; empty for none or a zero id.
  SessionRef peerSession(const utils::bytes<64>& id) const EXCLUDES(sessionsMutex);
  bool havePeerSession(const utils::bytes<64>& id) const;
  // Whether any session is registered: without one a broadcast reaches
  // nobody, and a caller may spare the broadcast thread the hand-over.
  bool hasSessions() const EXCLUDES(sessionsMutex);
  // Whether a handshake with that node is in progress.
  bool isHandshaking(const utils::bytes<64>& id) const EXCLUDES(handshakesMutex);

  // Dials the node unless it is connected, being dialled or in a handshake;
  // the work runs on the network thread and gives up after dialTimeout.
  void connect(std::shared_ptr<Node> node) EXCLUDES(handshakesMutex, sessionsMutex);
  // The registered live sessions that this node dialled.
  std::vector<std::shared_ptr<Session>> outboundSessions() const EXCLUDES(sessionsMutex);
  // The bucket to dial into (high 32 bits) and the bucket to drop an
  // outbound session from (low 32 bits); -1 for none.
  int64_t nodeToChange() const;
  // The first node of the bucket that may be dialled now and keeps the
  // outbound spread (OutboundSpread.h); null for none.
  std::shared_ptr<Node> nodeToConnect(int bucketIndex) const
      EXCLUDES(handshakesMutex, sessionsMutex);

  // The handshake succeeded: starts the session's loop thread, registers
  // the session (closing an older one of the same node with reason
  // "Duplicate Connect", or for a handshake admitted above the limit the
  // replaceable session) and starts its reads. The admission's connection
  // place moves to the loop thread. When the session cannot be set up
  // (thread or memory), the peer is refused with one ERROR line.
  void startPeerSession(const NodeInfo& peer, std::shared_ptr<TCPSocket> socket, bool outbound,
                        Admission admission);
  // Forgets that handshake (and only it) from the list in progress.
  void onHandshakeCompleted(const Handshake* handshake) EXCLUDES(handshakesMutex);
  // A session's loop ended: logs it, closes its socket and removes its
  // table entry when the entry is that session.
  void onSessionDisconnect(const std::shared_ptr<Session>& session) EXCLUDES(sessionsMutex);
  // A block that session delivered has been stored: the session is never
  // replaced by a newcomer (called by the client's block thread). An empty
  // or ended reference does nothing.
  void onStoredBlock(const SessionRef& session);

  // This node's identity; its address text is the `from` of every message.
  const NodeInfo& ownInfo() const { return *selfInfo; }
  // The discovery table (its threads start with start_network), for tests
  // and tools that feed it nodes.
  Table& discoveryTable() { return *nodeTable; }
  // The bound UDP port of discovery.
  uint16_t udpPort() const { return udp.port(); }
  // The time the options allow a handshake (read by the handshakes).
  std::chrono::milliseconds handshakeTimeout() const { return options.handshakeTimeout; }
  // The turns the connect thread has finished, for tests that wait
  // through some turns to see what they leave unchanged.
  uint64_t connectTurns() const { return connectTurnsDone.load(); }

  const uint16_t tcpPort;
  // Outbound sessions that connection management aims at.
  const int maxPeers = 11;
  // Sessions and handshakes may grow to maxPeers * acceptFactor before
  // inbound connections are refused.
  const int acceptFactor = 2;
  // Handshakes admitted above the inbound limit, each to replace an idle
  // inbound session when it succeeds. Honest dialers of a full node come
  // one at a time (each redials once a minute); each such handshake holds
  // a socket and 512 bytes for two steps of at most 1.8 s, so eight cost
  // nothing, while a flood of slow handshakes must hold eight connections
  // open at all times to keep them taken.
  static constexpr std::size_t replacingHandshakeLimit = 8;
  // Two sessions of one node in opposite directions whose older one began
  // less than this before are crossed dials (both nodes dialled at once):
  // a dial and both handshake steps.
  static constexpr std::chrono::seconds crossedDialWindow{10};
  // Inbound connections (handshakes and sessions) one source address may
  // hold: about a third of the inbound slots, so one address cannot shut
  // out newcomers, and a local network of up to nine nodes on one
  // address still meets. Loopback is not exempt.
  static constexpr std::size_t inboundPerSource = 8;
  // Handshakes above the inbound limit one address may hold: a quarter of
  // replacingHandshakeLimit.
  static constexpr std::size_t replacingPerSource = 2;
  // The limits of the lines peers can cause (read by the handshakes).
  const PeerLogLimits logLimits;
  // A dial that has not connected by then is given up.
  static constexpr std::chrono::seconds dialTimeout{5};
  // A node is dialled again no sooner than this after its last attempt.
  static constexpr std::chrono::seconds redialPause{60};
  // A peer whose session ended without this node closing it is dialled
  // again at its session's address: first after firstRedialPause, each
  // further pause doubled up to maxRedialPause, until a session with it is
  // registered or redialSpan has passed since the loss. A restarted peer is
  // back within seconds, a healed link within a pause and a dial, while a
  // peer gone for good costs a dial every few seconds for two minutes. Of
  // two nodes that lost each other, the one with the larger id waits one
  // pause more at first, so that their redials do not cross.
  // At most redialLimit peers are redialled at a time.
  static constexpr std::chrono::seconds firstRedialPause{1};
  static constexpr std::chrono::seconds maxRedialPause{4};
  static constexpr std::chrono::seconds redialSpan{120};
  static constexpr std::size_t redialLimit = 22;

 private:
  void runAcceptor();
  void pauseAccepting();
  void onAccept(std::shared_ptr<TCPSocket> socket, const boost::system::error_code& ec);
  void admitInbound(const std::shared_ptr<TCPSocket>& socket);
  // The inbound session a newcomer may replace: of those that never
  // delivered a stored block and are not closing, the oldest; null for none.
  std::shared_ptr<Session> replaceableSession() const EXCLUDES(sessionsMutex);
  std::shared_ptr<Session> replaceableLocked() const REQUIRES(sessionsMutex);
  // Enters the session in the table under its peer's id and closes the one
  // it replaces. False when an older session with that id stays instead (two
  // nodes that dialled each other at once): the caller then closes this one.
  bool registerSession(const std::shared_ptr<Session>& session, bool replacing)
      EXCLUDES(sessionsMutex);
  void onHandshakeSucceed(std::shared_ptr<Session> session, Admission admission)
      EXCLUDES(packetLoopsMutex);
  // Whether the older session of a node stays and the newer is refused.
  bool olderStays(const Session& older, const Session& newer) const;
  void packetLoopEnded() EXCLUDES(packetLoopsMutex);
  void connectNow(std::shared_ptr<Node> node);
  void onConnected(std::shared_ptr<Node> node, std::shared_ptr<TCPSocket> socket,
                   const boost::system::error_code& ec);
  void forgetDial(const utils::bytes<64>& id) EXCLUDES(handshakesMutex);
  void dropOutbound(int bucketIndex) EXCLUDES(sessionsMutex);
  void connectTurn(std::list<std::future<void>>& dials);
  // Redials of lost peers (HostRedial.cpp). redialLater: any thread; the
  // rest on the network thread.
  void redialLater(const NodeInfo& peer);
  void startRedial(const NodeInfo& peer);
  void armRedial(const std::string& id);
  void redialTurn(const std::string& id);
  void connectThread();
  // Thread starters of start_network, in the order it calls them.
  void handle_udp_conn();
  void onNodeTableEvent();
  void connectLoop();
  // Waits `duration` or until the host stops; false when it stops.
  bool pause(std::chrono::milliseconds duration) EXCLUDES(stopMutex);
  void closeAll();
  void buildTable(const std::vector<std::string>& bootNodes);
  void startThread(std::function<void()> body);

  // The discovery table (its threads start with start_network).
  std::unique_ptr<Table> nodeTable;
  // This node's identity; the discovery table holds the same pointer.
  std::unique_ptr<NodeInfo> selfInfo;
  // The UDP transport of discovery.
  UDP udp;
  crypto::KeyFace* const key;
  MessageHandler* const handler;
  std::atomic<bool>* const stopFlag;
  const HostOptions options;
  // Node-added and node-dead events of the table; taken and discarded.
  NodeTableEventChannel nodeTableEventChannel{dev::utils::ChannelWaits::ThreadsOnly};
  DatagramHandler datagramHandler;

  // Guards handshakes (in the order they began) and dialing (ids of nodes
  // whose connect is under way). Taken before sessionsMutex.
  mutable utils::Mutex handshakesMutex;
  std::list<std::weak_ptr<Handshake>> handshakes GUARDED_BY(handshakesMutex);
  std::unordered_set<std::string> dialing GUARDED_BY(handshakesMutex);
  // Guards sessions: key the peer's id in 128 hex digits, value a weak
  // reference to its session. Taken after handshakesMutex.
  mutable utils::Mutex sessionsMutex ACQUIRED_AFTER(handshakesMutex);
  std::unordered_map<std::string, std::weak_ptr<Session>> sessions GUARDED_BY(sessionsMutex);

  // Live connections (each held by its handshake, then its loop thread),
  // and the handshakes admitted above the inbound limit. Declared before
  // the event loop, whose pending handlers may still hold tickets.
  ConnectionCount connections;
  ConnectionCount replacingHandshakes;
  // Inbound connections and handshakes above the limit, per address.
  SourceCount inboundBySource;
  SourceCount replacingBySource;

  // Guards packetLoops and the sessions they run; a leaf lock.
  utils::Mutex packetLoopsMutex;
  std::condition_variable packetLoopsDone;
  std::vector<std::weak_ptr<Session>> loopSessions GUARDED_BY(packetLoopsMutex);
  int packetLoops GUARDED_BY(packetLoopsMutex) = 0;

  // Counts the connect thread's finished turns.
  std::atomic<uint64_t> connectTurnsDone{0};

  // Guards stopping; a leaf lock. Wakes the connect thread's pause.
  utils::Mutex stopMutex;
  std::condition_variable stopCondition;
  bool stopping GUARDED_BY(stopMutex) = false;

  boost::asio::io_context ioContext;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> workGuard;
  boost::asio::ip::tcp::acceptor acceptor;
  boost::asio::steady_timer acceptRetry;
  bool accepting = false;  // network thread only, after start

  // A lost peer being dialled again; keyed by its id in hex. Network
  // thread only; declared after the event loop, so its timers go first.
  struct Redial {
    std::shared_ptr<Node> node;
    std::chrono::milliseconds pause;
    std::chrono::steady_clock::time_point until;
    std::unique_ptr<boost::asio::steady_timer> timer;
  };
  std::unordered_map<std::string, Redial> redials;

  std::thread networkThread;
  std::vector<std::thread> threads;
};

}  // namespace p2p
}  // namespace dev
