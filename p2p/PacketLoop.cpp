#include "p2p/PacketLoop.h"

#include <new>

#include <glog/logging.h>

#include "core/canonicalDecode.h"
#include "p2p/Message.h"
#include "p2p/NodeInfo.h"
#include "p2p/Session.h"
#include "p2p/receivedMessage.h"
#include "proto/message.pb.h"
#include "utils/logText.h"

namespace dev {
namespace p2p {

bool SenderCheck::accept(std::string_view from) {
  if (!accepted.empty() && from == accepted) return true;
  const std::string text(from);
  const std::optional<NodeInfo> sender = NodeInfo::parse(text);
  if (sender && sender->id == peerId) {
    accepted = text;
    return true;
  }
  if (!logLimit.allow()) return false;
  if (!sender) NodeInfo::logInvalid(text);
  LOG(INFO) << "Dropped message from " << utils::forLog(text) << ", the session is with node "
            << peerId.toString();
  return false;
}

void deliverFrame(MessageHandler& handler, const SessionRef& session, SenderCheck& check,
                  const Frame& frame) {
  const int length = framePayloadLength(frame.second);
  if (length < 0) return;
  const Envelope envelope = readEnvelope(frame.first.get(), length);
  if (envelope.type < NewTransactionPacket) return;  // unknown, or discovery (UDP only)
  if (envelope.fault != nullptr) {
    if (check.logLimit.allow()) logUnreadable(envelope);
    return;
  }
  if (!check.accept(envelope.from)) return;
  handler.onMessage(session, envelope, check.logLimit);
}

namespace {

// A frame's share of the host's budget while its message is handled: the
// frame itself and the objects decoded from it (at most
// kDecodedPerWireByte times its bytes), until the consumer has taken them.
class FrameCharge {
 public:
  FrameCharge(Session& session, const Frame& frame)
      : session(session),
        bytes(static_cast<std::ptrdiff_t>(frame.second * (1 + core::kDecodedPerWireByte))) {
    session.chargeHeld(bytes);
  }
  FrameCharge(const FrameCharge&) = delete;
  FrameCharge& operator=(const FrameCharge&) = delete;
  ~FrameCharge() { session.chargeHeld(-bytes); }

 private:
  Session& session;
  const std::ptrdiff_t bytes;
};

}  // namespace

void runPacketLoop(MessageHandler& handler, std::shared_ptr<Session> session) {
  SenderCheck check(session->nodeInfo.id, session->inputLog);
  const SessionRef ref = session;
  Frame frame;
  while (session->takeFrame(frame)) {
    const FrameCharge charge(*session, frame);
    // A frame that takes the budget over closes the session: it is dropped.
    if (session->closing()) continue;
    try {
      deliverFrame(handler, ref, check, frame);
    } catch (const std::bad_alloc&) {
      // What one peer sent must not end the node: its session ends instead.
      if (session->sessionLog.allow())
        LOG(ERROR) << "Out of memory for a message, disconnecting id: "
                   << session->nodeInfo.id.toString();
      session->close();
    }
  }
}

}  // namespace p2p
}  // namespace dev
