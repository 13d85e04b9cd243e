// MessageHandler: the seam between the host, which moves bytes and keeps
// sessions, and the layer above it, which knows what the messages mean.
//
// The host cuts frames from each session's stream, reads the head of the
// message each carries (its type and its `from`) and hands up every message
// of a peer kind (NewTransactionPacket and above) whose `from` names the
// node the session's handshake was made with; what is not such a message
// never reaches the handler (PacketLoop.h). Messages to send go the other
// way through Host::tcpBroadcast and Host::tcpSend.
//
// onMessage runs on the delivering session's own packet-loop thread, one
// message at a time per session, on as many threads at once as there are
// sessions. It may block: while it does, only that session's input waits
// (its frames stay queued and count as activity, not idleness). It must
// return once the session closes or the handler is being torn down.
#pragma once

#include "p2p/Envelope.h"
#include "p2p/PeerChannels.h"
#include "p2p/PeerLogLimit.h"

namespace dev {
namespace p2p {

class MessageHandler {
 public:
  virtual ~MessageHandler() = default;

  // One message of the session, its head read (type NewTransactionPacket to
  // GetBlockPacket, valid for the duration of the call); `logLimit` bounds
  // the lines that the session's input causes (a body that does not read).
  virtual void onMessage(const SessionRef& session, const Envelope& message,
                         const PeerLogLimit& logLimit) = 0;
};

}  // namespace p2p
}  // namespace dev
