#include "p2p/Session.h"

#include <algorithm>
#include <array>

#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <glog/logging.h>

namespace dev {
namespace p2p {

namespace {

// The terminator written after every payload and read up to.
const char crlf[] = "\r\n";
constexpr std::size_t crlfSize = 2;

}  // namespace

Session::Session(std::shared_ptr<TCPSocket> socket, std::unique_ptr<FmTcpCodec> codec,
                 bool outbound, int logDistance, NodeInfo nodeInfo,
                 std::chrono::milliseconds idleTimeout)
    : outbound(outbound), logDistance(logDistance), nodeInfo(std::move(nodeInfo)),
      started(std::chrono::steady_clock::now()), idleTimeout(idleTimeout),
      socket(std::move(socket)), readBuffer(std::make_unique<ReadBuffer>(readLimit)),
      codec(std::move(codec)), idleTimer(this->socket->socket.get_executor()),
      lastFrame(started) {}

Session::~Session() = default;

bool Session::fitsFrame(const Message& message) {
  if (message.second >= 0 && static_cast<std::size_t>(message.second) <= payloadLimit) return true;
  LOG(ERROR) << "Message too large for a frame, size: " << message.second;
  return false;
}

void Session::send(Message message) {
  if (!fitsFrame(message)) return;
  boost::asio::post(socket->socket.get_executor(),
                    [self = shared_from_this(), message = std::move(message)] {
                      self->enqueue(message);
                    });
}

void Session::sendAll(std::vector<std::shared_ptr<Session>> sessions, Message message) {
  sendAll(std::move(sessions), std::vector<Message>{std::move(message)});
}

void Session::sendAll(std::vector<std::shared_ptr<Session>> sessions,
                      std::vector<Message> messages) {
  if (sessions.empty()) return;
  messages.erase(std::remove_if(messages.begin(), messages.end(),
                                [](const Message& m) { return !fitsFrame(m); }),
                 messages.end());
  if (messages.empty()) return;
  auto executor = sessions.front()->socket->socket.get_executor();
  boost::asio::post(executor, [sessions = std::move(sessions), messages = std::move(messages)] {
    for (const auto& session : sessions)
      for (const Message& message : messages) session->enqueue(message);
  });
}

void Session::close() {
  closeRequested.store(true);
  boost::asio::post(socket->socket.get_executor(),
                    [self = shared_from_this()] { self->shutdown(); });
}

void Session::do_read() {
  if (closed) return;
  boost::asio::async_read_until(
      socket->socket, *readBuffer, crlf,
      [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
        self->onRead(ec, n);
      });
}

void Session::onRead(const boost::system::error_code& ec, std::size_t n) {
  if (ec) {
    if (ec == boost::asio::error::not_found) {
      LOG(INFO) << "Read limit exceeded, disconnecting id: " << nodeInfo.id.toString();
    }
    shutdown();
    return;
  }
  try {
    // The piece up to and including the first CR LF; later bytes stay.
    const auto* piece = static_cast<const unsigned char*>(readBuffer->data().data());
    // A piece that does not fit into the codec's ring is lost, as its rules
    // say; the frames it already holds are cut all the same.
    codec->addToBuffer(piece, n);
    readBuffer->consume(n);
    releaseReadBuffer();
  } catch (const std::bad_alloc&) {
    onAllocationFailure();
    return;
  }
  cutFrames();
}

void Session::cutFrames() {
  if (closed) return;
  std::vector<Frame> frames;
  try {
    frames = codec->unpacking(inboxLimit);
  } catch (const std::bad_alloc&) {
    onAllocationFailure();
    return;
  }
  inputBytes.store(readBuffer->capacity() + codec->ringAllocated());
  if (frames.empty()) {
    do_read();
    return;
  }
  lastFrame = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> lock(inboxMutex);
    for (Frame& frame : frames) inbox.push_back(std::move(frame));
  }
  inboxReady.notify_one();
  // The next cut is made once the loop has taken them all (takeFrame).
}

void Session::releaseReadBuffer() {
  if (readBuffer->capacity() <= readBufferKept) return;
  // Bytes after the piece (less than one read) move to a fresh buffer.
  auto fresh = std::make_unique<ReadBuffer>(readLimit);
  const std::size_t rest = readBuffer->size();
  fresh->commit(boost::asio::buffer_copy(fresh->prepare(rest), readBuffer->data()));
  readBuffer = std::move(fresh);
}

void Session::onAllocationFailure() {
  LOG(ERROR) << "Out of memory for input, disconnecting id: " << nodeInfo.id.toString();
  shutdown();
}

bool Session::takeFrame(Frame& frame) {
  bool drained = false;
  {
    std::unique_lock<std::mutex> lock(inboxMutex);
    inboxReady.wait(lock, [this] { return inboxClosed || !inbox.empty(); });
    if (inboxClosed) return false;
    frame = std::move(inbox.front());
    inbox.pop_front();
    drained = inbox.empty();
  }
  if (drained) {
    boost::asio::post(socket->socket.get_executor(),
                      [self = shared_from_this()] { self->cutFrames(); });
  }
  return true;
}

void Session::enqueue(const Message& message) {
  if (closed) return;
  const std::size_t n = static_cast<std::size_t>(message.second);
  if (queuedBytes + n > sendQueueLimit) {
    LOG(INFO) << "Send queue full, disconnecting id: " << nodeInfo.id.toString();
    shutdown();
    return;
  }
  Outgoing outgoing{message, {}};
  const unsigned char* header = codec->encode(nullptr, n + crlfSize);
  std::copy(header, header + FmTcpCodec::headerSize, outgoing.header.begin());
  queuedBytes += n;
  sendQueue.push_back(std::move(outgoing));
  if (writing == 0) sendLoop();
}

void Session::sendLoop() {
  writeBuffers.clear();
  std::size_t bytes = 0;
  for (const Outgoing& outgoing : sendQueue) {
    const std::size_t n = static_cast<std::size_t>(outgoing.message.second);
    if (writing == writeBatchMessages || (writing > 0 && bytes + n > writeBatchBytes)) break;
    writeBuffers.push_back(boost::asio::buffer(outgoing.header));
    writeBuffers.push_back(boost::asio::buffer(outgoing.message.first.get(), n));
    writeBuffers.push_back(boost::asio::buffer(crlf, crlfSize));
    bytes += n;
    ++writing;
  }
  if (writing == 0) return;
  boost::asio::async_write(
      socket->socket, writeBuffers,
      [self = shared_from_this()](const boost::system::error_code&, std::size_t) {
        self->onWritten();
      });
}

void Session::onWritten() {
  // A failed write drops its messages; the next ones are tried in turn.
  for (; writing > 0; --writing) {
    queuedBytes -= static_cast<std::size_t>(sendQueue.front().message.second);
    sendQueue.pop_front();
  }
  sendLoop();
}

void Session::shutdown() {
  closed = true;
  idleTimer.cancel();
  socket->close();
  {
    std::lock_guard<std::mutex> lock(inboxMutex);
    inboxClosed = true;
    inbox.clear();
  }
  inboxReady.notify_all();
}

}  // namespace p2p
}  // namespace dev
