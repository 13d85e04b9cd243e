// The host's broadcast and unicast of TCP messages.
#include <glog/logging.h>

#include "p2p/Host.h"
#include "p2p/Message.h"

namespace dev {
namespace p2p {

namespace {

// The message stamped with the own address text and serialised once; a
// null buffer when it is too large for a frame (logged once).
SerializedMessage stampAndSerialize(MessageInterface* message, const std::string& from) {
  if (auto* stamped = dynamic_cast<Message*>(message)) stamped->setFrom(from);
  SerializedMessage bytes = message->serialized();
  if (bytes.second < 0 || static_cast<std::size_t>(bytes.second) > Session::payloadLimit) {
    LOG(ERROR) << "Message too large for a frame, size: " << bytes.second;
    return {};
  }
  return bytes;
}

}  // namespace

void Host::tcpBroadcast(MessageInterface* message) {
  tcpBroadcast(std::vector<MessageInterface*>{message});
}

void Host::tcpBroadcast(const std::vector<MessageInterface*>& messages) {
  std::vector<std::shared_ptr<Session>> live;
  try {
    {
      utils::MutexLock lock(sessionsMutex);
      for (const auto& entry : sessions)
        if (auto session = entry.second.lock()) live.push_back(std::move(session));
    }
    // Serialised once, and only when there is someone to send to.
    if (live.empty()) return;
    std::vector<SerializedMessage> serialized;
    serialized.reserve(messages.size());
    for (MessageInterface* message : messages) {
      SerializedMessage bytes = stampAndSerialize(message, selfInfo->enode);
      if (bytes.first) serialized.push_back(std::move(bytes));
    }
    if (serialized.empty()) return;
    Session::sendAll(std::move(live), std::move(serialized));
  } catch (const std::exception&) {
    // Queueing failed (out of memory): this broadcast goes nowhere.
  }
}

void Host::tcpSend(const SessionRef& session, MessageInterface* message) const {
  const std::shared_ptr<Session> target = session.lock();
  if (!target) return;  // the session has ended
  const SerializedMessage bytes = stampAndSerialize(message, selfInfo->enode);
  if (!bytes.first) return;
  utils::MutexLock lock(sessionsMutex);
  const auto it = sessions.find(target->nodeInfo.id.toString());
  // Sent only while it is the node's registered session.
  if (it == sessions.end() || it->second.owner_before(target) || target.owner_before(it->second))
    return;
  try {
    target->send(bytes);
  } catch (const std::exception&) {
    // Queueing failed (out of memory): the message is dropped.
  }
}

}  // namespace p2p
}  // namespace dev
