// The packet loop of one session: it takes the frames the session cuts from
// its stream, reads the head of the message each carries and hands each
// peer message from the session's own node, with a weak reference to the
// session, to the host's MessageHandler (MessageHandler.h).
//
// One loop per session, each on a thread of its own (started by the host
// when the session is registered), so a handler that waits for a slow
// consumer holds up only this session's input. The loop ends when the
// session closes; the host then disconnects the session
// (onSessionDisconnect).
//
// deliverFrame() is the loop's body for one frame; it has no state beyond
// its SenderCheck and may be driven directly (tests, fuzzers). Only the
// handler may block. The lines a peer's frames cause (unreadable messages,
// wrong senders) count against the check's PeerLogLimit.
//
// While the loop hands a frame on, the frame and what may be decoded from
// it (core::kDecodedPerWireByte times its bytes) count against the host's
// peer-memory budget; a frame whose charge takes the budget over, closing
// its own session, is dropped. A std::bad_alloc on that path ends the
// session (ERROR "Out of memory for a message, disconnecting id: <id>",
// within the session's log limit), never the process.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "p2p/MessageHandler.h"
#include "p2p/PeerChannels.h"
#include "p2p/PeerLogLimit.h"
#include "p2p/codec/Codec.h"
#include "utils/bytes.h"

namespace dev {
namespace p2p {

// Accepts a message only when its `from` names the node the session's
// handshake was made with. Remembers the last text accepted, so a peer's
// constant address text is parsed once. Holds the limit of the log lines
// the session's frames cause. Not thread-safe (one per loop).
class SenderCheck {
 public:
  explicit SenderCheck(const utils::bytes<64>& peerId) : peerId(peerId) {}
  // The same, its lines counted against the given limit (its session's).
  SenderCheck(const utils::bytes<64>& peerId, PeerLogLimit logLimit)
      : logLimit(std::move(logLimit)), peerId(peerId) {}
  // True when `from` is an address text with the session's node id;
  // otherwise false, and, when the limit allows, INFO "Invalid nodeInfo:
  // <from>" for an unreadable text and an INFO line naming both nodes.
  bool accept(std::string_view from);

  // Bounds the lines caused by this session's frames.
  PeerLogLimit logLimit;

 private:
  const utils::bytes<64> peerId;
  std::string accepted;
};

// Reads the head of one frame body (payload and CR LF) and hands the
// message to the handler, which may wait. Dropped: bodies without payload,
// types 0 to 4 (unknown, or discovery, which travels over UDP only) and out
// of range, a head that does not parse (INFO line, when the check's limit
// allows) and a sender the check refuses.
void deliverFrame(MessageHandler& handler, const SessionRef& session, SenderCheck& check,
                  const Frame& frame);

// The loop of one session: delivers its frames until the session closes
// (the host then disconnects it). Runs on the session's own thread.
void runPacketLoop(MessageHandler& handler, std::shared_ptr<Session> session);

}  // namespace p2p
}  // namespace dev
