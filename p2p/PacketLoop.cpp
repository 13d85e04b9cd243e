#include "p2p/PacketLoop.h"

#include <glog/logging.h>

#include "p2p/Message.h"
#include "p2p/NodeInfo.h"
#include "p2p/Session.h"
#include "p2p/receivedMessage.h"
#include "proto/message.pb.h"
#include "utils/logText.h"

namespace dev {
namespace p2p {

bool SenderCheck::accept(const std::string& from) {
  if (!accepted.empty() && from == accepted) return true;
  const std::optional<NodeInfo> sender = NodeInfo::parse(from);
  if (sender && sender->id == peerId) {
    accepted = from;
    return true;
  }
  if (!logLimit.allow()) return false;
  if (!sender) NodeInfo::logInvalid(from);
  LOG(INFO) << "Dropped message from " << utils::forLog(from) << ", the session is with node "
            << peerId.toString();
  return false;
}

void deliverFrame(MessageHandler& handler, const SessionRef& session, SenderCheck& check,
                  const Frame& frame) {
  const int length = framePayloadLength(frame.second);
  if (length < 0) return;
  const unsigned char* data = frame.first.get();
  const Message head(data, length);
  const int type = head.getType();
  if (type < NewTransactionPacket) return;  // unknown, or discovery (UDP only)
  if (!head.parsed()) {
    if (check.logLimit.allow()) logUnreadable(head);
    return;
  }
  if (!check.accept(head.getFrom())) return;
  handler.onMessage(session, Envelope{type, data, length}, check.logLimit);
}

void runPacketLoop(MessageHandler& handler, std::shared_ptr<Session> session) {
  SenderCheck check(session->nodeInfo.id, session->inputLog);
  const SessionRef ref = session;
  Frame frame;
  while (session->takeFrame(frame)) deliverFrame(handler, ref, check, frame);
}

}  // namespace p2p
}  // namespace dev
