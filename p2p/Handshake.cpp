/*
 * Drives one connection's handshake as a chain of asynchronous steps. Each step's completion calls
 * transition(), which stops the timer and then starts the next step, finishes or fails. A dialer
 * goes through writeAuth() and readAck(), an acceptor through readAuth() and writeAck(). Success
 * ends in finish(), which hands the socket to the host; failure ends in error(), which closes it.
 * The pending handlers hold shared pointers to the object, so it must be owned by a shared_ptr
 * before it is started.
 */
#include "p2p/Handshake.h"

#include <cstring>
#include <optional>
#include <string>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <glog/logging.h>

#include "p2p/Host.h"

namespace dev {
namespace p2p {

namespace {

// The identity an acceptor holds until the dialer's text has been read.
std::shared_ptr<NodeInfo> placeholder() {
  return std::make_shared<NodeInfo>(utils::bytes<64>(), "127.0.0.1", NodeInfo::defaultPort,
                                    NodeInfo::defaultPort);
}

}  // namespace

// The reason is the index into the table: 2 gives "Timeout", 5 "Duplicate Connect", while -1 or 9
// falls outside its nine entries and gives "Unknown Reason".
const char* Handshake::reasonText(int reason) {
  static const char* const texts[] = {
      "No Failure",     "Unknown Failure",          "Timeout",
      "TCP Error",      "Frame Decryption Failure", "Duplicate Connect",
      "Internal Error", "Protocol Error",           "Disconnect Requested"};
  constexpr int count = sizeof(texts) / sizeof(texts[0]);
  return reason >= 0 && reason < count ? texts[reason] : "Unknown Reason";
}

// The socket is copied into its member, not moved, because the initialisers of source and timer
// still read the parameter afterwards.
Handshake::Handshake(Host* host, std::shared_ptr<TCPSocket> socket,
                     std::shared_ptr<NodeInfo> remote, Admission admission)
    : host(host),
      remote(std::move(remote)),
      originated(true),
      socket(socket),
      source(socket->remoteAddress()),
      admission(std::move(admission)),
      timer(socket->socket.get_executor()) {
  socket->sendWithoutDelay();
}

Handshake::Handshake(Host* host, std::shared_ptr<TCPSocket> socket, Admission admission)
    : host(host),
      remote(placeholder()),
      originated(false),
      socket(socket),
      source(socket->remoteAddress()),
      admission(std::move(admission)),
      timer(socket->socket.get_executor()) {
  socket->sendWithoutDelay();
}

utils::bytes<64> Handshake::remoteId() const {
  utils::MutexLock lock(remoteMutex);
  return remote->id;
}

// The state names the step under way, so a success code moves created to firstStep, then
// secondStep, then finish(). A refusal arrives here with a success code too, but with state
// already set to failed, which skips the switch.
void Handshake::transition(const boost::system::error_code& ec) {
  disarmTimer();
  if (ec) {
    failureReason = tcpError;
  } else if (state != failed && !cancelled) {
    switch (state) {
      case created:
        // Set once for both steps: with a timeout of 2 s and a first step of 1.5 s, the second
        // step has 0.5 s left.
        deadline = std::chrono::steady_clock::now() + host->handshakeTimeout();
        armTimer();
        state = firstStep;
        originated ? writeAuth() : readAuth();
        return;
      case firstStep:
        armTimer();
        state = secondStep;
        originated ? readAck() : writeAck();
        return;
      case secondStep:
        finish();
        return;
      default:
        return;
    }
  } else if (failureReason == noFailure || failureReason == duplicateConnect) {
    error(ec);  // a refused text or acknowledgment: closed without a line
    return;
  }
  if (host->logLimits.handshake->allow(source))
    LOG(INFO) << "Handshake failed, reason: " << reasonText(failureReason)
              << ", error: " << ec.message();
  error(ec);
}

void Handshake::armTimer() {
  timer.expires_at(deadline);
  timer.async_wait([self = shared_from_this(), generation = ++timerGeneration](
                       const boost::system::error_code& ec) { self->onTimer(ec, generation); });
}

// Cancelling cannot recall an expiry that is already queued, so the count moves on as well. The
// start disarms (1) and arms (2); when the first step completes, the count becomes 3, and a late
// expiry carrying 2 is ignored.
void Handshake::disarmTimer() {
  ++timerGeneration;
  timer.cancel();
}

void Handshake::onTimer(const boost::system::error_code& ec, unsigned generation) {
  // Cancelled, or expired just as its step finished: not a time-out.
  if (ec || generation != timerGeneration) return;
  // Reason and state are set before the call, since the success code passed on would otherwise
  // advance the handshake to its next step.
  failureReason = timeout;
  state = failed;
  transition(boost::system::error_code());
}

void Handshake::writeAuth() {
  // An asio buffer does not own its bytes; the handler's copy of the pointer keeps the text alive
  // until the write completes.
  auto text = std::make_shared<std::string>(host->ownInfo().enode);
  boost::asio::async_write(
      socket->socket, boost::asio::buffer(*text),
      [self = shared_from_this(), text](const boost::system::error_code& ec, std::size_t) {
        self->transition(ec);
      });
}

void Handshake::readAuth() {
  // Completes as soon as some bytes have arrived; n says how many of the 512 are filled, and only
  // those are parsed.
  socket->socket.async_read_some(
      boost::asio::buffer(authBuffer),
      [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
        if (ec) {
          self->transition(ec);
          return;
        }
        const std::string text(self->authBuffer.data(), n);
        std::optional<NodeInfo> parsed = NodeInfo::parse(text);
        // The allowance is asked only when parsing failed, so readable texts use up none of the
        // source's lines.
        if (!parsed && self->host->logLimits.handshake->allow(self->source))
          NodeInfo::logInvalid(text);
        // A text that names no node, or this node itself, is refused.
        if (!parsed || parsed->id.isZero() || parsed->id == self->host->ownInfo().id) {
          // failureReason stays noFailure, which makes transition() close the connection without
          // the "Handshake failed" line.
          self->state = failed;
        } else {
          utils::MutexLock lock(self->remoteMutex);
          self->remote = std::make_shared<NodeInfo>(std::move(*parsed));
        }
        self->transition(boost::system::error_code());
      });
}

void Handshake::writeAck() {
  boost::asio::async_write(socket->socket, boost::asio::buffer(ack),
                           [self = shared_from_this()](const boost::system::error_code& ec,
                                                       std::size_t) { self->transition(ec); });
}

void Handshake::readAck() {
  // Reads 5 bytes and no more, leaving whatever follows in the socket; the comparison then covers
  // the first 4.
  boost::asio::async_read(
      socket->socket, boost::asio::buffer(ackBuffer), boost::asio::transfer_exactly(ack.size()),
      [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
        if (ec) {
          self->transition(ec);
          return;
        }
        // The last byte is not compared.
        if (std::memcmp(self->ackBuffer.data(), ack.data(), ack.size() - 1) != 0) {
          self->state = failed;
        }
        self->transition(boost::system::error_code());
      });
}

void Handshake::finish() {
  disarmTimer();
  std::shared_ptr<NodeInfo> peer;
  {
    // The lock covers only the pointer copy: the host's mutexes come before this one in the lock
    // order, so it must not be held during the host calls below.
    utils::MutexLock lock(remoteMutex);
    peer = remote;
  }
  host->startPeerSession(*peer, socket, originated, std::move(admission));
  // Comes after startPeerSession(), so the host still lists this handshake while the session is
  // being set up.
  host->onHandshakeCompleted(this);
}

void Handshake::cancel() {
  if (!cancelled) error(boost::asio::error::operation_aborted);
}

void Handshake::error(const boost::system::error_code&) {
  host->onHandshakeCompleted(this);
  // The connection is over: it stops counting now, not when the last
  // pending completion lets this object go.
  admission = Admission();
  // Keeps a success completion that is already queued from starting another step, and makes a
  // later cancel() do nothing.
  cancelled = true;
  disarmTimer();
  socket->close();
}

}  // namespace p2p
}  // namespace dev
