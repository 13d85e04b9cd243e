// The host's own threads: UDP dispatch, synchronisation requests, the five
// broadcasts, node-table events and connection management.
#include <utility>
#include <vector>

#include "p2p/BlockMessages.h"
#include "p2p/Host.h"
#include "p2p/ItemMessages.h"
#include "p2p/SyncMessages.h"

namespace dev {
namespace p2p {

void Host::startThread(std::function<void()> body) {
  threads.emplace_back(std::move(body));
}

void Host::handle_udp_conn() {
  startThread([this] { dispatchDatagrams(&udp, &datagramHandler); });
}

// Pops items until the channel is closed and broadcasts one message each.
// After each pop it also takes the items whose pushes wait already (up to
// one gathered write's worth), so a burst leaves in one hand-over to the
// network thread, one message per item, in order.
template <typename Item, typename Build>
void Host::startBroadcast(dev::utils::Channel<Item>& channel, Build build) {
  startThread([this, &channel, build] {
    using Message = decltype(build(std::declval<Item>()));
    std::vector<Message> batch;
    std::vector<MessageInterface*> pointers;
    Item item;
    while (channel.pop(item) == boost::fibers::channel_op_status::success) {
      batch.clear();
      batch.push_back(build(std::move(item)));
      while (batch.size() < Session::writeBatchMessages &&
             channel.try_pop(item) == boost::fibers::channel_op_status::success)
        batch.push_back(build(std::move(item)));
      pointers.clear();
      for (Message& message : batch) pointers.push_back(&message);
      tcpBroadcast(pointers);
    }
  });
}

void Host::onSyncLoop() {
  startBroadcast(syncRequestChannel,
                 [](std::pair<std::shared_ptr<core::Blockheader>, bool> request) {
                   RequestSyncMsg message("", std::move(request.first));
                   message.setPreRequest(request.second);
                   return message;
                 });
}

void Host::onBroadcastLoop() {
  startBroadcast(broadcastBlockChannel, [](std::shared_ptr<core::Block> block) {
    return NewBlockMsg("", std::move(block));
  });
  startBroadcast(broadcastHeaderChannel, [](std::shared_ptr<core::Blockheader> header) {
    return BlockInvMsg("", std::move(header));
  });
  startBroadcast(broadcastTransactionChannel, [](std::shared_ptr<core::Transaction> item) {
    return NewTransactionMsg("", std::move(item));
  });
  startBroadcast(broadcastVoteChannel, [](std::shared_ptr<core::Vote> vote) {
    NewVoteMsg message("", std::move(vote));
    message.setTtl(1);  // the one message that is sent with a time to live
    return message;
  });
  startBroadcast(broadcastPunishChannel, [](std::shared_ptr<core::Punish> punish) {
    return NewPunishMsg("", std::move(punish));
  });
}

void Host::onNodeTableEvent() {
  // The table's pushes complete here; nothing reacts to the events.
  startThread([this] {
    NodeTableEvent event;
    while (nodeTableEventChannel.pop(event) == boost::fibers::channel_op_status::success) {
    }
  });
}

void Host::connectLoop() {
  startThread([this] { connectThread(); });
}

}  // namespace p2p
}  // namespace dev
