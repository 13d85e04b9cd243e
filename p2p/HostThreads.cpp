// The host's own threads: UDP dispatch, synchronisation requests, the five
// broadcasts, node-table events and connection management.
#include "p2p/BlockMessages.h"
#include "p2p/Host.h"
#include "p2p/ItemMessages.h"
#include "p2p/SyncMessages.h"

namespace dev {
namespace p2p {

void Host::startThread(std::function<void()> body) { threads.emplace_back(std::move(body)); }

void Host::handle_udp_conn() {
  startThread([this] { dispatchDatagrams(&udp, &datagramHandler); });
}

// Pops items until the channel is closed and broadcasts one message each.
template <typename Item, typename Build>
void Host::startBroadcast(dev::utils::Channel<Item>& channel, Build build) {
  startThread([this, &channel, build] {
    Item item;
    while (channel.pop(item) == boost::fibers::channel_op_status::success) {
      auto message = build(std::move(item));
      tcpBroadcast(&message);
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
