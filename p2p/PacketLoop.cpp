#include "p2p/PacketLoop.h"

#include <glog/logging.h>

#include "p2p/BlockMessages.h"
#include "p2p/ItemMessages.h"
#include "p2p/NodeInfo.h"
#include "p2p/Session.h"
#include "p2p/SyncMessages.h"
#include "p2p/receivedMessage.h"
#include "proto/message.pb.h"
#include "utils/logText.h"

namespace dev {
namespace p2p {

namespace {

// Whether the message parsed; the drop line of one that did not is written
// when the session's limit allows.
bool readable(const Message& message, PeerLogLimit& limit) {
  if (message.parsed()) return true;
  if (limit.allow()) keepParsed(message);
  return false;
}

// Reads the payload as the message class of its kind and pushes what
// `item` takes from it; a payload that does not parse is dropped.
template <typename Msg, typename Channel, typename Take>
void pushParsed(Channel* channel, const SessionRef& session, SenderCheck& check,
                const unsigned char* data, int length, Take item) {
  const Msg message(data, length);
  if (!readable(message, check.logLimit)) return;
  // A closed channel drops the element: its consumer is gone. So does a
  // session the host has closed (replaced, say): its loop must not wait on.
  channel->push(std::make_pair(session, item(message)), [&session] {
    const auto live = session.lock();
    return live && live->closing();
  });
}

}  // namespace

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

void dispatchFrame(const PeerSinks& sinks, const SessionRef& session, SenderCheck& check,
                   const Frame& frame) {
  const int length = framePayloadLength(frame.second);
  if (length < 0) return;
  const unsigned char* data = frame.first.get();
  const Message head(data, length);
  const int type = head.getType();
  if (type < NewTransactionPacket) return;  // unknown, or discovery (UDP only)
  if (!readable(head, check.logLimit) || !check.accept(head.getFrom())) return;
  switch (type) {
    case NewTransactionPacket:
      pushParsed<NewTransactionMsg>(sinks.transaction, session, check, data, length,
                                    [](const NewTransactionMsg& m) { return m.getTransaction(); });
      return;
    case NewVotePacket:
      pushParsed<NewVoteMsg>(sinks.vote, session, check, data, length,
                             [](const NewVoteMsg& m) { return m.getVote(); });
      return;
    case NewBlockPacket:
      pushParsed<NewBlockMsg>(sinks.newBlock, session, check, data, length,
                              [](const NewBlockMsg& m) { return m.getBlock(); });
      return;
    case NewPunishPacket:
      pushParsed<NewPunishMsg>(sinks.punish, session, check, data, length,
                               [](const NewPunishMsg& m) { return m.getPunish(); });
      return;
    case RequestSyncPacket:
      pushParsed<RequestSyncMsg>(sinks.requestSync, session, check, data, length,
                                 [](const RequestSyncMsg& m) { return m; });
      return;
    case ResponseSyncPacket:
      pushParsed<ResponseSyncMsg>(sinks.responseSync, session, check, data, length,
                                  [](const ResponseSyncMsg& m) { return m; });
      return;
    case SyncBlockPacket:
      pushParsed<SyncBlockMsg>(sinks.syncBlock, session, check, data, length,
                               [](const SyncBlockMsg& m) { return m.getBlock(); });
      return;
    case BlockInvPacket:
      pushParsed<BlockInvMsg>(sinks.blockInv, session, check, data, length,
                              [](const BlockInvMsg& m) { return m.getHeader(); });
      return;
    case GetBlockPacket:
      pushParsed<GetBlockMsg>(sinks.getBlock, session, check, data, length,
                              [](const GetBlockMsg& m) { return m.getHeader(); });
      return;
    default:
      return;
  }
}

void runPacketLoop(const PeerSinks& sinks, std::shared_ptr<Session> session) {
  SenderCheck check(session->nodeInfo.id, session->inputLog);
  const SessionRef ref = session;
  Frame frame;
  while (session->takeFrame(frame)) dispatchFrame(sinks, ref, check, frame);
}

}  // namespace p2p
}  // namespace dev
