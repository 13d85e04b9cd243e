// One connected peer after a successful handshake: it owns the connection,
// reads the byte stream into frames and writes queued messages as frames.
//
// Created and registered by the host (startPeerSession), always held by
// std::shared_ptr: by its packet loop, by its pending I/O and by posted
// sends; the host's table and peer input hold it weakly.
//
// Reading: the stream is read in chunks into the read buffer; each piece of
// it up to a CR LF (at most readLimit bytes without one, or the peer is
// disconnected) goes to the frame codec, every piece read before the codec
// cuts at most inboxLimit frames at a time into the session's inbox (so a
// burst reaches the loop in one hand-over), where they wait until the packet
// loop takes them with takeFrame(). Only once the inbox is empty are more
// frames cut, and the socket is read again only when the codec holds no
// complete frame, so a slow consumer holds up this session alone and a
// flood of tiny frames waits as bytes in the codec (what the peer sent),
// paced by this session's own loop. The read buffer is given back after a
// large piece, the codec's ring as it empties; a failed allocation
// disconnects the peer with an ERROR line.
// Memory: the input buffers and the unicast messages queued are charged to
// the host's budget (PeerMemory.h) as they change; a session chosen to make
// room is closed with the INFO line "Peer memory budget exceeded,
// disconnecting id: <id>". Input that holds an unfinished frame for
// frameTimeout (no frame cut meanwhile, none waiting for the loop) closes
// the session with "Frame not completed in time, disconnecting id: <id>".
// Writing: each message goes out whole as header, payload and CR LF, in the
// order the sends reached the network thread; one write is in flight at a
// time, gathering the messages queued meanwhile.
//
// Idleness: a session that has cut no frame for idleTimeout while nothing
// waits in its inbox is closed with the INFO line "Session idle,
// disconnecting id: <id>". Every line a session writes because of its peer
// counts against its limits (PeerLogLimit.h).
// Ending: close() (the host's decision) also makes the packet loop give up
// a push that waits for a slow consumer; an ended connection (the peer
// went) lets a pending element be delivered first.
//
// Threads: send(), close(), closing(), markStoredBlock() and
// deliveredStoredBlock() may be called from any thread; send() and close()
// post their work to the network thread; start() and do_read() run on the
// network thread; takeFrame() on the session's packet-loop thread. The
// socket, the send queue, the read buffer and the codec's decoding are
// touched only on the network thread. The public data members are fixed at
// creation and may be read from any thread. Neither copyable nor movable.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>

#include "p2p/NodeInfo.h"
#include "p2p/PeerLogLimit.h"
#include "p2p/PeerMemory.h"
#include "p2p/TCPSocket.h"
#include "p2p/codec/FmTcpCodec.h"
#include "p2p/codec/InputMemory.h"
#include "utils/Mutex.h"

namespace dev {
namespace p2p {

// What the host gives each session besides its connection and identity.
struct SessionSettings {
  // How long the session may go without cutting a frame.
  std::chrono::milliseconds idleTimeout;
  // How long input may hold an unfinished frame without a frame cut.
  std::chrono::milliseconds frameTimeout;
  // The lines its frames cause, and its own lines (start, end, limits).
  PeerLogLimit inputLog;
  PeerLogLimit sessionLog;
  // The host's budget; null for none.
  std::shared_ptr<PeerMemory> memory;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  // A serialised message: shared bytes and their number.
  using Message = std::pair<std::shared_ptr<unsigned char>, int>;

  // A piece of the stream without CR LF may fill one whole frame, no more.
  static constexpr std::size_t readLimit = FmTcpCodec::frameLimit;
  // The largest payload a receiving codec accepts: its body limit less the
  // CR LF that follows the payload.
  static constexpr std::size_t payloadLimit = FmTcpCodec::frameLimit - FmTcpCodec::headerSize - 2;
  // Output handed to the session and not yet written beyond this means the
  // peer does not read: one frame of the largest size and as much again
  // for the small messages behind it, far above what a reading peer ever
  // lets pile up. Counted as each send is made, before it reaches the
  // network thread, so the node never holds more for one peer.
  static constexpr std::size_t sendQueueLimit = 20u << 20;
  // The most read at once into the read buffer: Asio's own largest read.
  static constexpr std::size_t readChunk = 64u << 10;
  // Frames cut and not yet taken by the packet loop, at most: a burst of
  // small messages crosses to the loop in few hand-overs (each costs a
  // thread wake-up), while a piece of millions of empty frames holds about
  // 64 KiB of frames at a time. Their bytes never exceed what the codec's
  // ring held, one frame limit.
  static constexpr std::size_t inboxLimit = 1024;
  // Read-buffer memory kept between pieces: above Asio's largest single
  // read (64 KiB), so steady traffic does not reallocate; a buffer grown
  // beyond it by a large piece is replaced once the piece is consumed.
  static constexpr std::size_t readBufferKept = 128u << 10;

  Session(std::shared_ptr<TCPSocket> socket, std::unique_ptr<FmTcpCodec> codec, bool outbound,
          int logDistance, NodeInfo nodeInfo, SessionSettings settings);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  // Queued messages gathered into one write: a burst of broadcasts costs
  // one system call per batch, and a batch stays far below a socket buffer.
  static constexpr std::size_t writeBatchMessages = 64;
  static constexpr std::size_t writeBatchBytes = 256u << 10;
  // The copy buffer of batches keeps at most this much memory between them.
  static constexpr std::size_t keptWriteCopy = 64u << 10;

  // Queues one message for writing, charged to the host's budget (an
  // answer made for this peer). A payload above payloadLimit (or of a
  // negative length) is refused with an ERROR line; a message that would
  // push the bytes handed over and not yet written above sendQueueLimit
  // disconnects the peer with an INFO line; a closed session drops it
  // silently.
  void send(Message message);
  // The same for every session given (all of one host), with a single
  // hand-over to the network thread; the size check logs once.
  static void sendAll(std::vector<std::shared_ptr<Session>> sessions, Message message);
  // The same for several messages, queued in order, with a single hand-over.
  static void sendAll(std::vector<std::shared_ptr<Session>> sessions,
                      std::vector<Message> messages);
  // Shuts the connection down and closes the inbox; errors are ignored.
  // From the call on, closing() is true.
  void close();
  // Whether close() has been called.
  bool closing() const { return closeRequested.load(); }
  // Enters the host's budget, arms the idle timer and the first read
  // (network thread, once).
  void start();
  // Hands a buffered piece to the codec, or arms one read of the stream
  // (network thread).
  void do_read();
  // Records that a block this peer delivered was stored; never undone.
  void markStoredBlock() { storedBlock.store(true); }
  bool deliveredStoredBlock() const { return storedBlock.load(); }
  // Waits for the next frame body; false once the session has closed (a
  // frame not yet taken then is dropped). Packet-loop thread only.
  bool takeFrame(Frame& frame);
  // Bytes allocated for this session's input (read buffer and codec ring)
  // after its last read or cut; any thread.
  std::size_t inputBufferBytes() const { return inputBytes.load(); }
  // Bytes handed to send()/sendAll() and not yet written: what a slow or
  // silent peer has let pile up; any thread.
  std::size_t unwrittenBytes() const { return pendingBytes.load(); }
  // Bytes charged to the host's budget for this session; any thread.
  std::size_t heldBytes() const { return charged.load(); }
  // Adds delta (negative: gives back) to what this session holds in the
  // host's budget: a frame and what is decoded from it, while its packet
  // loop handles it. A charge over the budget closes the session holding
  // the most, which may be this one (closing() then turns true). Any thread.
  void chargeHeld(std::ptrdiff_t delta) { chargeMemory(delta); }
  // Whether the session has cut a frame within the last `window`; any thread.
  bool deliveredWithin(std::chrono::milliseconds window) const;

  // Whether this node dialled the peer.
  const bool outbound;
  // logDist between the peer's id and the own id, fixed at creation.
  const int logDistance;
  // The peer's identity as learned in the handshake (the advertised one).
  const NodeInfo nodeInfo;
  // When the session was made, just before it was registered.
  const std::chrono::steady_clock::time_point started;
  // How long the session may go without cutting a frame.
  const std::chrono::milliseconds idleTimeout;
  // How long input may hold an unfinished frame.
  const std::chrono::milliseconds frameTimeout;
  // The limits of the lines its frames cause and of its own lines.
  const PeerLogLimit inputLog;
  const PeerLogLimit sessionLog;

 private:
  void onRead(const boost::system::error_code& ec, std::size_t n);
  // The length of the first piece buffered, up to and including its CR LF;
  // 0 when none is whole.
  std::size_t nextPiece();
  // Hands the first `n` bytes buffered (a piece) to the codec.
  void takePiece(std::size_t n);
  // Charges the input buffers' change, starts the frame deadline when
  // input begins to hold an unfinished frame; false when the session has
  // closed meanwhile (network thread).
  bool noteInput();
  // Charges output to the budget and closes the session chosen to make
  // room (any thread).
  void chargeMemory(std::ptrdiff_t delta);
  void armFrameTimer();
  void onFrameTimer(const boost::system::error_code& ec);
  // Logs one session line when its limit allows, then shuts down.
  void disconnect(const char* why);
  // Cuts up to inboxLimit frames into the inbox, or reads again when the
  // codec holds none (network thread).
  void cutFrames();
  // Cuts up to inboxLimit frames into the inbox; false when there were none
  // (read on). Throws std::bad_alloc.
  bool cutInto();
  // Replaces a read buffer grown beyond readBufferKept (network thread).
  void releaseReadBuffer();
  // Out of memory while reading: ERROR line, then shutdown.
  void onAllocationFailure();
  // A queued message with its own frame header.
  struct Outgoing {
    Message message;
    std::array<unsigned char, FmTcpCodec::headerSize> header;
    bool charged;  // counted in the host's budget
  };

  static bool fitsFrame(const Message& message);
  // Counts a send handed over; false (the session closes) when it would
  // pass sendQueueLimit.
  bool admitSend(std::size_t n);
  // Queues a message on the network thread; startWriting() sends what is
  // queued unless a write is under way (its end sends the rest).
  void enqueue(const Message& message, bool charged);
  void startWriting();
  void sendLoop();
  void onWritten();
  void shutdown();
  void armIdleTimer();
  void onIdleTimer(const boost::system::error_code& ec);
  bool inboxWaiting();

  std::shared_ptr<TCPSocket> socket;
  // Input memory, given back to the system when released (InputMemory.h).
  using ReadBuffer = boost::asio::basic_streambuf<InputAllocator<char>>;
  // Never null; replaced only between reads.
  std::unique_ptr<ReadBuffer> readBuffer;
  std::size_t searched = 0;  // bytes of readBuffer known to hold no CR LF
  std::atomic<std::size_t> inputBytes{0};
  std::size_t chargedInput = 0;         // network thread only
  std::atomic<std::size_t> charged{0};  // input and unicast output
  // Bytes handed to send()/sendAll() and not yet written or dropped.
  std::atomic<std::size_t> pendingBytes{0};
  const std::shared_ptr<PeerMemory> memory;
  // Network thread only, like everything down to `closed`.
  std::deque<Outgoing> sendQueue;
  std::size_t writing = 0;  // messages at the front under the write in flight
  std::vector<boost::asio::const_buffer> writeBuffers;
  std::vector<unsigned char> writeCopy;  // a batch's frames, back to back
  bool closed = false;
  std::unique_ptr<FmTcpCodec> codec;
  boost::asio::steady_timer idleTimer;              // network thread only
  boost::asio::steady_timer frameTimer;             // network thread only
  std::chrono::steady_clock::time_point lastFrame;  // network thread only
  // When input last began to hold an unfinished frame; network thread only.
  std::chrono::steady_clock::time_point unfinishedSince;
  bool unfinished = false;  // network thread only
  // steady_clock ticks of the last frame cut; the minimum for none.
  std::atomic<std::chrono::steady_clock::rep> lastFrameTicks{
      std::chrono::steady_clock::time_point::min().time_since_epoch().count()};
  std::atomic<bool> closeRequested{false};
  std::atomic<bool> storedBlock{false};

  // Guards inbox and inboxClosed, between the network thread and the packet
  // loop; a leaf lock, never held across I/O or a channel operation.
  utils::Mutex inboxMutex;
  std::condition_variable inboxReady;
  std::deque<Frame> inbox GUARDED_BY(inboxMutex);
  bool inboxClosed GUARDED_BY(inboxMutex) = false;
};

}  // namespace p2p
}  // namespace dev
