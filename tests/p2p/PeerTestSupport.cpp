/*
 * These helpers let tests play remote peers against a real Host over loopback TCP. TestNode owns
 * the host, and its ChannelHandler turns received messages into items on two channels. RawPeer is
 * the other end as a bare socket: it either dials the node through handshake(), or is accepted
 * from a RawListener after the node dials out in dialledSession(). Payload builders feed frameOf()
 * for the wire and bodyOf() for code that takes a body already read. Waiting is done by polling
 * against a deadline, so a missing event ends in a false or empty result instead of a hang.
 */
#include "tests/p2p/PeerTestSupport.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <random>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "p2p/Handshake.h"
#include "p2p/ItemMessages.h"
#include "p2p/Node.h"
#include "p2p/Session.h"
#include "proto/message.pb.h"

namespace dev {
namespace p2p {
namespace test {

namespace {

// Port 0 asks the system to choose a port at bind time; boundPort() then reads the choice back.
sockaddr_in loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

uint16_t boundPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// Binding to any address picks a port that is unused on all local interfaces. TCP and UDP have
// separate port spaces, hence the `type` argument. The socket is closed before returning, so the
// number is free at that moment but not reserved.
uint16_t freePort(int type) {
  const int fd = socket(AF_INET, type, 0);
  sockaddr_in address = loopback(0);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  const uint16_t port = boundPort(fd);
  ::close(fd);
  return port;
}

// Waits until fd is readable; false on time-out.
bool readable(int fd, std::chrono::milliseconds timeout) {
  pollfd entry{fd, POLLIN, 0};
  // poll also reports a hang-up or socket error as an event, so a closed connection counts as
  // readable and the recv that follows reveals it.
  return poll(&entry, 1, static_cast<int>(timeout.count())) > 0;
}

}  // namespace

uint16_t freeTcpPort() {
  return freePort(SOCK_STREAM);
}
uint16_t freeUdpPort() {
  return freePort(SOCK_DGRAM);
}

// The condition runs on the calling thread about every 5 ms, so it must tolerate being repeated.
// It gets one last try after the deadline, which catches a change made during the final sleep.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return condition();
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Reads the Linux status file: "Threads:" is 8 characters long, and stoul skips the blank space
// before the number. The result is 0 when the line can't be found.
std::size_t threadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoul(line.substr(8));
  return 0;
}

// The engine is seeded once and shared by all calls without a lock, so calls must not overlap
// between threads.
utils::bytes<64> randomId() {
  static std::mt19937_64 engine{std::random_device{}()};
  utils::bytes<64> id;
  for (std::size_t i = 0; i < id.size; ++i) id[i] = static_cast<uint8_t>(engine());
  return id;
}

std::string enodeOf(const utils::bytes<64>& id, uint16_t port) {
  return "enode://" + id.toString() + "@127.0.0.1:" + std::to_string(port);
}

// The header is one marker byte and a three-byte length, high byte first, which counts the closing
// CR LF too. A payload of 300 bytes gives length 302, written 00 01 2e, and a frame of 306 bytes.
// The payload can have at most 16777213 bytes before the length outgrows its three bytes.
std::string frameOf(const std::string& payload) {
  const std::size_t length = payload.size() + 2;
  std::string frame{'\x76', static_cast<char>(length >> 16), static_cast<char>(length >> 8),
                    static_cast<char>(length)};
  return frame + payload + "\r\n";
}

// Equals what follows the four header bytes, so the size includes the CR LF: "abc" gives 5. The
// array needs the explicit delete[] deleter because the pointer type is that of a single element.
Frame bodyOf(const std::string& payload) {
  const std::string body = payload + "\r\n";
  std::shared_ptr<unsigned char> bytes(new unsigned char[body.size()],
                                       std::default_delete<unsigned char[]>());
  std::memcpy(bytes.get(), body.data(), body.size());
  return {bytes, body.size()};
}

// `fill` changes the data field alone; the hash and signature are constant filler and are not
// computed from it.
std::string transactionPayload(const std::string& from, uint8_t fill) {
  NewTransactionMessageProto message;
  message.set_type(NewTransactionPacket);
  message.set_from(from);
  TransactionProto* transaction = message.mutable_transaction();
  transaction->set_timestamp(1700000000);
  transaction->set_publickey(std::string(64, '\x01'));
  transaction->set_hash(std::string(32, '\x02'));
  transaction->set_signature(std::string(64, '\x03'));
  transaction->set_data(std::string(64, static_cast<char>(fill)));
  return message.SerializeAsString();
}

std::string votePayload(const std::string& from) {
  NewVoteMessageProto vote;
  vote.set_type(NewVotePacket);
  vote.set_from(from);
  VoteProto* item = vote.mutable_vote();
  item->set_timestamp(1700000000);
  item->set_publickey(std::string(64, '\x01'));
  item->set_hash(std::string(32, '\x02'));
  item->set_signature(std::string(64, '\x03'));
  item->set_number(std::string(64, 'a'));
  item->set_proof(std::string(64, 'b'));
  return vote.SerializeAsString();
}

// The socket held so far is closed first, and the source is set to -1 so that the descriptor has a
// single owner.
RawPeer& RawPeer::operator=(RawPeer&& other) noexcept {
  close();
  fd = other.fd;
  other.fd = -1;
  return *this;
}

// A socket already opened by bindSource() or shrinkReceiveBuffer() is reused, so their settings
// apply to this connection. Both belong before this call.
bool RawPeer::connectTo(uint16_t port) {
  if (fd < 0) fd = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in address = loopback(port);
  return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

bool RawPeer::bindSource(const std::string& address) {
  if (fd < 0) fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = 0;
  if (inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1) return false;
  return ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) == 0;
}

std::string spreadSource(std::size_t i) {
  return "127.0.0." + std::to_string(2 + i / Host::inboundPerSource);
}

// A small buffer lets a peer that doesn't read stall the sender after little data. It is set
// before connecting so that it already shapes the window TCP offers at the start.
void RawPeer::shrinkReceiveBuffer() {
  if (fd < 0) fd = socket(AF_INET, SOCK_STREAM, 0);
  const int size = 4096;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
}

bool RawPeer::sendAll(const std::string& bytes) const {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns writing to a closed
    // connection into an error return; otherwise SIGPIPE would end the test process.
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// One deadline covers the whole read, however many pieces arrive. On failure the bytes already
// received are discarded, so the stream can't be resumed at a frame boundary.
std::optional<std::string> RawPeer::readExact(std::size_t n,
                                              std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string bytes;
  std::vector<char> chunk(64 * 1024);
  while (bytes.size() < n) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !readable(fd, left)) return std::nullopt;
    // The limit keeps bytes of the next frame in the socket for the next read.
    const ssize_t got = ::recv(fd, chunk.data(), std::min(chunk.size(), n - bytes.size()), 0);
    if (got <= 0) return std::nullopt;
    bytes.append(chunk.data(), static_cast<std::size_t>(got));
  }
  return bytes;
}

// The time-out applies to the header and the body separately, so the call can last up to twice as
// long. Length bytes 00 01 2e give 302, of which 300 are returned.
std::optional<std::string> RawPeer::readFrame(std::chrono::milliseconds timeout) const {
  const auto header = readExact(4, timeout);
  if (!header || (*header)[0] != '\x76') return std::nullopt;
  const auto byte = [&](int i) {
    // The step through uint8_t stops a byte of 0x80 or more from being sign-extended where char is
    // signed.
    return static_cast<std::size_t>(static_cast<uint8_t>((*header)[i]));
  };
  const std::size_t length = (byte(1) << 16) | (byte(2) << 8) | byte(3);
  const auto body = readExact(length, timeout);
  // The length is tested before substr, because `length - 2` would wrap around for 0 or 1.
  if (!body || length < 2 || body->substr(length - 2) != "\r\n") return std::nullopt;
  return body->substr(0, length - 2);
}

// Pending data is read and thrown away until recv reports the end or an error such as a reset, so
// frames wanted by the test must be read beforehand.
bool RawPeer::waitClosed(std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char chunk[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !readable(fd, left)) return false;
    if (::recv(fd, chunk, sizeof(chunk), 0) <= 0) return true;
  }
}

// Peeks without blocking or consuming. Unread data gives 1 and an orderly close gives 0; only the
// would-block error means open with nothing waiting.
bool RawPeer::quietAndOpen() const {
  char byte;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// The dialling side sends its enode text bare, without a frame, and expects the exact ack bytes.
// `ownPort` is merely the port claimed in that text, not the socket's own.
bool RawPeer::handshake(uint16_t port, const utils::bytes<64>& id, uint16_t ownPort) {
  if (!connectTo(port) || !sendAll(enodeOf(id, ownPort))) return false;
  const auto ack = readExact(Handshake::ack.size());
  return ack && *ack == std::string(Handshake::ack.data(), Handshake::ack.size());
}

// Ends the traffic but keeps the descriptor, which close() still has to release.
void RawPeer::shutdownBoth() const {
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void RawPeer::close() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

RawListener::RawListener() : fd(socket(AF_INET, SOCK_STREAM, 0)) {
  const sockaddr_in address = loopback(0);
  bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  // The backlog lets the node's dial complete before the test calls accept().
  listen(fd, 64);
  listenPort = boundPort(fd);
}

RawListener::~RawListener() {
  ::close(fd);
}

RawPeer RawListener::accept(std::chrono::milliseconds timeout) const {
  if (!readable(fd, timeout)) return RawPeer();
  return RawPeer(::accept(fd, nullptr, nullptr));
}

namespace {

// Pushes the item of a message that reads as `Msg` into the channel.
template <typename Msg, typename Channel, typename Take>
void pushItem(Channel& channel, const SessionRef& session, const Envelope& message, Take item) {
  const Msg read(message);
  if (!read.parsed()) return;
  // The predicate is true only while the session still exists and is closing; an expired one gives
  // false. It captures `session` by reference and so is valid only during this call.
  channel.push(std::make_pair(session, item(read)), [&session] {
    const auto live = session.lock();
    return live && live->closing();
  });
}

}  // namespace

// The hook runs first and for every message, even of a type that is then ignored, so a test can
// observe or delay delivery on the calling thread.
void ChannelHandler::onMessage(const SessionRef& session, const Envelope& message,
                               const PeerLogLimit&) {
  if (beforePush) beforePush(message);
  if (message.type == NewTransactionPacket)
    pushItem<NewTransactionMsg>(transactionChannel, session, message,
                                [](const NewTransactionMsg& m) { return m.getTransaction(); });
  if (message.type == NewVotePacket)
    pushItem<NewVoteMsg>(voteChannel, session, message,
                         [](const NewVoteMsg& m) { return m.getVote(); });
}

// The key is filled before the host is built, since the host takes its public key. The host also
// receives the addresses of the key, handler and stop flag, so these must outlive it. No
// networking begins until start().
TestNode::TestNode(HostOptions options) : tcpPort(freeTcpPort()), udpPort(freeUdpPort()) {
  key.randomInit();
  host = std::make_shared<Host>(key.getPublicKey(), std::vector<std::string>(), tcpPort, udpPort,
                                &key, &handler, &stopFlag, std::move(options));
}

// The channels are closed first, then the reference to the host is dropped while the members it
// points to still exist.
TestNode::~TestNode() {
  closeChannels();
  host.reset();
}

void TestNode::start() {
  host->start_network();
}

void TestNode::closeChannels() {
  transactionChannel.close();
  voteChannel.close();
}

// Plays the accepting side: the node dials, its enode text is read to the exact length, and the
// ack is sent back. This thread acts as the remote end, so connect() has to return before the
// handshake is complete. Any failed step yields an invalid RawPeer.
RawPeer dialledSession(const TestNode& node, const RawListener& listener,
                       const utils::bytes<64>& id) {
  node.host->connect(std::make_shared<Node>(enodeOf(id, listener.port())));
  RawPeer dialled = listener.accept();
  if (!dialled.valid() || !dialled.readExact(node.host->ownInfo().enode.size()) ||
      !dialled.sendAll(std::string(Handshake::ack.data(), Handshake::ack.size())) ||
      !waitUntil([&] { return node.host->havePeerSession(id); }))
    return RawPeer();
  return dialled;
}

// The source address must be bound before connecting. The ack alone doesn't prove that the host
// has registered the session, hence the wait.
bool Peer::join(const TestNode& node) {
  if (!source.empty() && !socket.bindSource(source)) return false;
  return socket.handshake(node.tcpPort, id, port) &&
         waitUntil([&] { return node.host->havePeerSession(id); });
}

// Captured lines are moved into `lines` and kept, so count() and waitFor() also see those from
// earlier calls.
void LogWatch::drain() {
  for (std::string& line : capture.take()) lines.push_back(std::move(line));
}

bool LogWatch::waitFor(const std::string& text, std::chrono::milliseconds timeout) {
  return waitUntil([&] { return count(text) > 0; }, timeout);
}

// Counts matching lines, not occurrences: a line holding the text twice adds one.
std::size_t LogWatch::count(const std::string& text) {
  drain();
  std::size_t n = 0;
  for (const std::string& line : lines)
    if (line.find(text) != std::string::npos) ++n;
  return n;
}

}  // namespace test
}  // namespace p2p
}  // namespace dev
