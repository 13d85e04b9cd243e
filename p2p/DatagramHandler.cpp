#include "p2p/DatagramHandler.h"

#include <utility>

#include "p2p/DiscoveryMessages.h"
#include "p2p/receivedMessage.h"
#include "proto/message.pb.h"

namespace dev {
namespace p2p {

namespace {

// An id that may stand for another node: not zero (an unreadable text gives
// zero) and not this node's own.
bool usableId(const utils::bytes<64>& id, const NodeInfo& self) {
  return !id.isZero() && id != self.id;
}

}  // namespace

DatagramHandler::DatagramHandler(Table* table) : table(table) {}

void DatagramHandler::handle_udp_package(const SerializedMessage& data, const std::string& ip,
                                         int port) {
  const Message head(data.first.get(), data.second);
  const int type = head.getType();
  if (type == UnknownPacket) return;
  if (!readable(head, ip)) return;
  std::optional<NodeInfo> from = readText(head.getFrom(), ip);
  if (!from) return;
  const auto sender = std::make_shared<Node>(std::move(*from));
  if (!usableId(sender->nodeInfo->id, *table->selfInfo)) return;
  // A sender must send from the UDP port its address text names.
  if (sender->nodeInfo->udpPort != port) return;
  // Its real address is the datagram's source; the text keeps the advertised one.
  sender->nodeInfo->ip = ip;
  switch (type) {
    case PingPacket:
      answerPing(sender, ip, port);
      break;
    case PongPacket:
      table->addSeenNode(sender, true);
      break;
    case FindnodePacket:
      answerFindnode(sender, ip, port);
      break;
    case NeighborsPacket:
      pingNeighbors(data, ip, port);
      break;
    default:  // peer-protocol kinds have no meaning over UDP
      break;
  }
}

void DatagramHandler::answerPing(const std::shared_ptr<Node>& sender, const std::string& ip,
                                 int port) {
  table->addSeenNode(sender, true);
  reply(PongMsg(table->selfInfo->enode), ip, port);
}

void DatagramHandler::answerFindnode(const std::shared_ptr<Node>& sender, const std::string& ip,
                                     int port) {
  reply(NeighborsMsg(table->selfInfo->enode, table->findClosestNodes(sender->nodeInfo->id)), ip,
        port);
}

void DatagramHandler::pingNeighbors(const SerializedMessage& data, const std::string& ip,
                                    int port) {
  // Only an answer to this node's own question counts: otherwise anyone
  // could make it ping addresses of their choosing.
  if (!table->findnodeLog.sentRecently(ip, static_cast<uint16_t>(port),
                                       FindnodeLog::Clock::now())) {
    return;
  }
  const NeighborsMsg answer(data.first.get(), data.second);
  if (!readable(answer, ip)) return;
  const SerializedMessage ping = PingMsg(table->selfInfo->enode).serialized();
  const uint16_t asked = static_cast<uint16_t>(port);
  for (const std::string& text : answer.getNeighbors()) {
    const std::optional<NodeInfo> listed = readText(text, ip);
    if (!listed) continue;
    const NodeInfo& neighbor = *listed;
    if (!usableId(neighbor.id, *table->selfInfo)) continue;
    Bucket* home = table->bucket(neighbor.id);
    bool known = false;
    {
      utils::MutexLock lock(home->entriesMutex);
      known = home->entriesContainNode(neighbor.id) != -1;
    }
    if (known || !table->admits(neighbor)) continue;
    // The answers to one question share one allowance of pings.
    if (!table->findnodeLog.takePing(ip, asked, FindnodeLog::Clock::now())) return;
    // Sent with the bucket unlocked: the send waits for the send thread.
    table->sendPackage(udp_package{ping, neighbor.ip, neighbor.udpPort});
  }
}

std::optional<NodeInfo> DatagramHandler::readText(const std::string& text,
                                                  const std::string& source) {
  std::optional<NodeInfo> info = NodeInfo::parse(text);
  if (!info && logLimit.allow(source)) NodeInfo::logInvalid(text);
  return info;
}

bool DatagramHandler::readable(const Message& message, const std::string& source) {
  if (message.parsed()) return true;
  if (logLimit.allow(source)) logUnreadable(message);
  return false;
}

void DatagramHandler::reply(const MessageInterface& message, const std::string& ip, int port) {
  table->sendPackage(udp_package{message.serialized(), ip, static_cast<uint16_t>(port)});
}

void dispatchDatagrams(UDP* udp, DatagramHandler* handler) {
  udp_package package;
  while (udp->receiveChannel.pop(package) == boost::fibers::channel_op_status::success) {
    handler->handle_udp_package(package.data, package.ip, package.port);
  }
}

}  // namespace p2p
}  // namespace dev
