#include "p2p/Session.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <boost/asio/post.hpp>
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
                 bool outbound, int logDistance, NodeInfo nodeInfo, SessionSettings settings)
    : outbound(outbound),
      logDistance(logDistance),
      nodeInfo(std::move(nodeInfo)),
      started(std::chrono::steady_clock::now()),
      idleTimeout(settings.idleTimeout),
      frameTimeout(settings.frameTimeout),
      inputLog(std::move(settings.inputLog)),
      sessionLog(std::move(settings.sessionLog)),
      socket(std::move(socket)),
      readBuffer(std::make_unique<ReadBuffer>(readLimit)),
      memory(std::move(settings.memory)),
      codec(std::move(codec)),
      idleTimer(this->socket->socket.get_executor()),
      frameTimer(this->socket->socket.get_executor()),
      lastFrame(started) {}

Session::~Session() {
  if (memory) memory->charge(charged, -static_cast<std::ptrdiff_t>(charged.load()));
}

bool Session::deliveredWithin(std::chrono::milliseconds window) const {
  const std::chrono::steady_clock::time_point last{
      std::chrono::steady_clock::duration(lastFrameTicks.load())};
  return last != std::chrono::steady_clock::time_point::min() &&
         std::chrono::steady_clock::now() - last < window;
}

bool Session::fitsFrame(const Message& message) {
  if (message.second >= 0 && static_cast<std::size_t>(message.second) <= payloadLimit) return true;
  LOG(ERROR) << "Message too large for a frame, size: " << message.second;
  return false;
}

bool Session::admitSend(std::size_t n) {
  if (pendingBytes.fetch_add(n) + n <= sendQueueLimit) return true;
  pendingBytes.fetch_sub(n);
  if (!closeRequested.exchange(true) && sessionLog.allow())
    LOG(INFO) << "Send queue full, disconnecting id: " << nodeInfo.id.toString();
  boost::asio::post(socket->socket.get_executor(),
                    [self = shared_from_this()] { self->shutdown(); });
  return false;
}

void Session::chargeMemory(std::ptrdiff_t delta) {
  if (!memory) return;
  const std::shared_ptr<Session> chosen = memory->charge(charged, delta);
  if (!chosen || chosen->closeRequested.exchange(true)) return;
  if (chosen->sessionLog.allow())
    LOG(INFO) << "Peer memory budget exceeded, disconnecting id: "
              << chosen->nodeInfo.id.toString();
  boost::asio::post(chosen->socket->socket.get_executor(), [chosen] { chosen->shutdown(); });
}

void Session::send(Message message) {
  if (!fitsFrame(message)) return;
  const std::size_t n = static_cast<std::size_t>(message.second);
  if (!admitSend(n)) return;
  chargeMemory(static_cast<std::ptrdiff_t>(n));
  boost::asio::post(socket->socket.get_executor(),
                    [self = shared_from_this(), message = std::move(message)] {
                      self->enqueue(message, true);
                      self->startWriting();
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
  std::size_t bytes = 0;
  for (const Message& message : messages) bytes += static_cast<std::size_t>(message.second);
  // A session that does not read loses this batch and its connection.
  sessions.erase(std::remove_if(sessions.begin(), sessions.end(),
                                [bytes](const std::shared_ptr<Session>& session) {
                                  return !session->admitSend(bytes);
                                }),
                 sessions.end());
  if (sessions.empty()) return;
  auto executor = sessions.front()->socket->socket.get_executor();
  boost::asio::post(executor, [sessions = std::move(sessions), messages = std::move(messages)] {
    // Queued whole before the first write starts: a batch leaves each
    // session in one gathered write.
    for (const auto& session : sessions) {
      for (const Message& message : messages) session->enqueue(message, false);
      session->startWriting();
    }
  });
}

void Session::close() {
  closeRequested.store(true);
  boost::asio::post(socket->socket.get_executor(),
                    [self = shared_from_this()] { self->shutdown(); });
}

void Session::do_read() {
  try {
    // Every piece already buffered goes to the codec before the frames are
    // cut, so that a burst read together reaches the packet loop in one
    // hand-over. Held frames are cut first when the next piece would not
    // fit beside them: a piece is lost only when it would not fit beside
    // an unfinished frame alone, as when each piece was cut on its own.
    bool added = false;
    for (;;) {
      if (closed) return;
      const std::size_t piece = nextPiece();
      if (piece == 0) break;
      if (added && !codec->hasRoomFor(piece) && cutInto()) return;
      takePiece(piece);
      added = true;
    }
    if (added && cutInto()) return;
    if (readBuffer->size() >= readLimit) {
      disconnect("Read limit exceeded");
      return;
    }
    const auto space = readBuffer->prepare(std::min(readChunk, readLimit - readBuffer->size()));
    if (!noteInput()) return;
    socket->socket.async_read_some(
        space, [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
          self->onRead(ec, n);
        });
  } catch (const std::bad_alloc&) {
    onAllocationFailure();
  }
}

void Session::onRead(const boost::system::error_code& ec, std::size_t n) {
  if (ec || closed) {
    shutdown();
    return;
  }
  readBuffer->commit(n);
  do_read();
}

std::size_t Session::nextPiece() {
  const auto* bytes = static_cast<const unsigned char*>(readBuffer->data().data());
  const std::size_t size = readBuffer->size();
  // A CR LF may straddle the bytes searched before and those just read.
  const std::size_t from = searched > 0 ? searched - 1 : 0;
  const void* found = size > from ? std::memchr(bytes + from, '\n', size - from) : nullptr;
  while (found) {
    const auto at = static_cast<std::size_t>(static_cast<const unsigned char*>(found) - bytes);
    if (at > 0 && bytes[at - 1] == '\r') return at + 1;
    found = at + 1 < size ? std::memchr(bytes + at + 1, '\n', size - at - 1) : nullptr;
  }
  searched = size;
  return 0;
}

void Session::takePiece(std::size_t n) {
  // A piece that does not fit into the codec's ring is lost, as its rules
  // say; the frames it already holds are cut all the same.
  codec->addToBuffer(static_cast<const unsigned char*>(readBuffer->data().data()), n);
  readBuffer->consume(n);
  searched = 0;
  releaseReadBuffer();
}

void Session::cutFrames() {
  try {
    if (!closed && !cutInto()) do_read();
  } catch (const std::bad_alloc&) {
    onAllocationFailure();
  }
}

bool Session::cutInto() {
  std::vector<Frame> frames = codec->unpacking(inboxLimit);
  if (!frames.empty()) {
    lastFrame = std::chrono::steady_clock::now();
    lastFrameTicks.store(lastFrame.time_since_epoch().count());
  }
  if (!noteInput()) return true;
  if (frames.empty()) return false;
  {
    utils::MutexLock lock(inboxMutex);
    for (Frame& frame : frames) inbox.push_back(std::move(frame));
  }
  inboxReady.notify_one();
  // The next cut is made once the loop has taken them all (takeFrame).
  return true;
}

bool Session::noteInput() {
  const std::size_t bytes = readBuffer->capacity() + codec->ringAllocated();
  inputBytes.store(bytes);
  const auto delta = static_cast<std::ptrdiff_t>(bytes) - static_cast<std::ptrdiff_t>(chargedInput);
  chargedInput = bytes;
  chargeMemory(delta);
  if (closed || closeRequested.load()) return false;
  const bool holding = readBuffer->size() > 0 || codec->bufferedBytes() > 0;
  if (holding && !unfinished) {
    unfinishedSince = std::chrono::steady_clock::now();
    armFrameTimer();
  }
  unfinished = holding;
  return true;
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
  if (sessionLog.allow())
    LOG(ERROR) << "Out of memory for input, disconnecting id: " << nodeInfo.id.toString();
  shutdown();
}

void Session::disconnect(const char* why) {
  if (sessionLog.allow()) LOG(INFO) << why << ", disconnecting id: " << nodeInfo.id.toString();
  closeRequested.store(true);
  shutdown();
}

bool Session::takeFrame(Frame& frame) {
  bool drained = false;
  {
    utils::UniqueLock lock(inboxMutex);
    while (!inboxClosed && inbox.empty()) inboxReady.wait(lock);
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

void Session::enqueue(const Message& message, bool chargedToBudget) {
  const std::size_t n = static_cast<std::size_t>(message.second);
  if (closed) {
    pendingBytes.fetch_sub(n);
    if (chargedToBudget) chargeMemory(-static_cast<std::ptrdiff_t>(n));
    return;
  }
  Outgoing outgoing{message, {}, chargedToBudget};
  const unsigned char* header = codec->encode(nullptr, n + crlfSize);
  std::copy(header, header + FmTcpCodec::headerSize, outgoing.header.begin());
  sendQueue.push_back(std::move(outgoing));
}

void Session::startWriting() {
  if (!closed && writing == 0) sendLoop();
}

void Session::sendLoop() {
  writeBuffers.clear();
  std::size_t bytes = 0;
  for (const Outgoing& outgoing : sendQueue) {
    const std::size_t n = static_cast<std::size_t>(outgoing.message.second);
    if (writing == writeBatchMessages || (writing > 0 && bytes + n > writeBatchBytes)) break;
    bytes += n;
    ++writing;
  }
  if (writing == 0) return;
  if (writing == 1) {
    // One message, maybe a large block: written from where it lies.
    const Outgoing& outgoing = sendQueue.front();
    writeBuffers.push_back(boost::asio::buffer(outgoing.header));
    writeBuffers.push_back(boost::asio::buffer(outgoing.message.first.get(),
                                               static_cast<std::size_t>(outgoing.message.second)));
    writeBuffers.push_back(boost::asio::buffer(crlf, crlfSize));
  } else {
    // A batch of at most writeBatchBytes is copied into one buffer: one
    // system call, where its pieces would pass the kernel's limit of
    // buffers per call several times over.
    writeCopy.clear();
    writeCopy.reserve(bytes + writing * (FmTcpCodec::headerSize + crlfSize));
    for (std::size_t i = 0; i < writing; ++i) {
      const Outgoing& outgoing = sendQueue[i];
      const unsigned char* message = outgoing.message.first.get();
      writeCopy.insert(writeCopy.end(), outgoing.header.begin(), outgoing.header.end());
      writeCopy.insert(writeCopy.end(), message,
                       message + static_cast<std::size_t>(outgoing.message.second));
      writeCopy.insert(writeCopy.end(), crlf, crlf + crlfSize);
    }
    writeBuffers.push_back(boost::asio::buffer(writeCopy));
  }
  boost::asio::async_write(socket->socket, writeBuffers,
                           [self = shared_from_this()](const boost::system::error_code&,
                                                       std::size_t) { self->onWritten(); });
}

void Session::onWritten() {
  // A failed write drops its messages; the next ones are tried in turn.
  for (; writing > 0; --writing) {
    const Outgoing& done = sendQueue.front();
    const std::size_t n = static_cast<std::size_t>(done.message.second);
    pendingBytes.fetch_sub(n);
    if (done.charged) chargeMemory(-static_cast<std::ptrdiff_t>(n));
    sendQueue.pop_front();
  }
  if (writeCopy.capacity() > keptWriteCopy) std::vector<unsigned char>().swap(writeCopy);
  sendLoop();
}

void Session::shutdown() {
  const bool first = !closed;
  closed = true;
  idleTimer.cancel();
  frameTimer.cancel();
  socket->close();
  {
    utils::MutexLock lock(inboxMutex);
    inboxClosed = true;
    inbox.clear();
  }
  inboxReady.notify_all();
  if (!first) return;
  // Closed on this thread, the socket reads into no buffer any more: the
  // input memory goes back to the budget now, not when the last handler
  // lets the session go.
  readBuffer = std::make_unique<ReadBuffer>(readLimit);
  searched = 0;
  codec->reset();
  const auto delta = -static_cast<std::ptrdiff_t>(chargedInput);
  chargedInput = 0;
  inputBytes.store(readBuffer->capacity() + codec->ringAllocated());
  chargeMemory(delta);
}

}  // namespace p2p
}  // namespace dev
