#include "node/PeerMessages.h"

#include "p2p/BlockMessages.h"
#include "p2p/Host.h"
#include "p2p/ItemMessages.h"
#include "p2p/Session.h"
#include "p2p/receivedMessage.h"
#include "proto/message.pb.h"

namespace dev {
namespace node {

namespace {

// Sends the batch's messages through the host: one gathered write per peer.
template <typename Message>
void broadcastAll(p2p::Host& host, std::vector<Message>& batch,
                  std::vector<p2p::MessageInterface*>& pointers) {
  pointers.clear();
  for (Message& message : batch) pointers.push_back(&message);
  host.tcpBroadcast(pointers);
}

// Hands an element to the consumer of its kind. A closed channel drops it:
// its consumer is gone. So does a session the host has closed (replaced,
// say): its loop must not wait on.
template <typename Element>
void handOver(dev::utils::Channel<Element>& channel, Element element) {
  const p2p::SessionRef session = element.first;
  channel.push(std::move(element), [&session] {
    const auto live = session.lock();
    return live && live->closing();
  });
}
// A queue never holds the loop up: a full one drops the element.
template <typename Element>
void handOver(dev::utils::BatchQueue<Element>& queue, Element element) {
  queue.push(std::move(element));
}

// Reads the payload as the message class of its kind and hands over what
// `item` takes from it; a payload that does not parse is dropped, its line
// written when the session's limit allows.
template <typename Msg, typename Consumer, typename Take>
void pushParsed(Consumer& consumer, const p2p::SessionRef& session, const p2p::Envelope& envelope,
                const p2p::PeerLogLimit& logLimit, Take item) {
  const Msg message(envelope);
  if (!message.parsed()) {
    if (logLimit.allow()) p2p::logUnreadable(message);
    return;
  }
  handOver(consumer, std::make_pair(session, item(message)));
}

}  // namespace

PeerMessages::~PeerMessages() {
  closeInput();
  stopBroadcasts();
}

void PeerMessages::onMessage(const p2p::SessionRef& session, const p2p::Envelope& message,
                             const p2p::PeerLogLimit& logLimit) {
  using namespace p2p;
  switch (message.type) {
    case NewTransactionPacket:
      pushParsed<NewTransactionMsg>(transactionQueue, session, message, logLimit,
                                    [](const NewTransactionMsg& m) { return m.getTransaction(); });
      return;
    case NewVotePacket:
      pushParsed<NewVoteMsg>(voteChannel, session, message, logLimit,
                             [](const NewVoteMsg& m) { return m.getVote(); });
      return;
    case NewBlockPacket:
      pushParsed<NewBlockMsg>(newBlockChannel, session, message, logLimit,
                              [](const NewBlockMsg& m) { return m.getBlock(); });
      return;
    case NewPunishPacket:
      pushParsed<NewPunishMsg>(punishChannel, session, message, logLimit,
                               [](const NewPunishMsg& m) { return m.getPunish(); });
      return;
    case RequestSyncPacket:
      pushParsed<RequestSyncMsg>(requestSyncChannel, session, message, logLimit,
                                 [](const RequestSyncMsg& m) { return m; });
      return;
    case ResponseSyncPacket:
      pushParsed<ResponseSyncMsg>(responseSyncChannel, session, message, logLimit,
                                  [](const ResponseSyncMsg& m) { return m; });
      return;
    case SyncBlockPacket:
      pushParsed<SyncBlockMsg>(syncBlockChannel, session, message, logLimit,
                               [](const SyncBlockMsg& m) { return m.getBlock(); });
      return;
    case BlockInvPacket:
      pushParsed<BlockInvMsg>(blockInvChannel, session, message, logLimit,
                              [](const BlockInvMsg& m) { return m.getHeader(); });
      return;
    case GetBlockPacket:
      pushParsed<GetBlockMsg>(getBlockChannel, session, message, logLimit,
                              [](const GetBlockMsg& m) { return m.getHeader(); });
      return;
    default:
      return;
  }
}

// Pops items until the channel is closed and broadcasts one message each.
// After each pop it also takes the items whose pushes wait already (up to
// one gathered write's worth), so a burst leaves in one hand-over to the
// network thread, one message per item, in order.
template <typename Item, typename Build>
void PeerMessages::startBroadcast(p2p::Host& host, dev::utils::Channel<Item>& channel,
                                  Build build) {
  threads.emplace_back([&host, &channel, build] {
    using Message = decltype(build(std::declval<Item>()));
    std::vector<Message> batch;
    std::vector<p2p::MessageInterface*> pointers;
    Item item;
    while (channel.pop(item) == boost::fibers::channel_op_status::success) {
      batch.clear();
      batch.push_back(build(std::move(item)));
      while (batch.size() < p2p::Session::writeBatchMessages &&
             channel.try_pop(item) == boost::fibers::channel_op_status::success)
        batch.push_back(build(std::move(item)));
      broadcastAll(host, batch, pointers);
    }
  });
}

// Pops batches until the queue is closed and broadcasts one message per
// item, each batch in one hand-over to the network thread.
template <typename Item, typename Build>
void PeerMessages::startBroadcast(p2p::Host& host, BroadcastQueue<Item>& queue, Build build) {
  threads.emplace_back([&host, &queue, build] {
    using Message = decltype(build(std::declval<std::shared_ptr<Item>>()));
    std::vector<std::shared_ptr<Item>> items;
    std::vector<Message> batch;
    std::vector<p2p::MessageInterface*> pointers;
    while (queue.popBatch(items, p2p::Session::writeBatchMessages)) {
      batch.clear();
      for (auto& item : items) batch.push_back(build(std::move(item)));
      broadcastAll(host, batch, pointers);
    }
  });
}

void PeerMessages::startBroadcasts(p2p::Host& host) {
  using namespace p2p;
  startBroadcast(host, syncRequestChannel,
                 [](std::pair<std::shared_ptr<core::Blockheader>, bool> request) {
                   RequestSyncMsg message("", std::move(request.first));
                   message.setPreRequest(request.second);
                   return message;
                 });
  startBroadcast(host, broadcastBlockChannel, [](std::shared_ptr<core::Block> block) {
    return NewBlockMsg("", std::move(block));
  });
  startBroadcast(host, broadcastHeaderChannel, [](std::shared_ptr<core::Blockheader> header) {
    return BlockInvMsg("", std::move(header));
  });
  startBroadcast(host, broadcastTransactions, [](std::shared_ptr<core::Transaction> item) {
    return NewTransactionMsg("", std::move(item));
  });
  startBroadcast(host, broadcastVotes, [](std::shared_ptr<core::Vote> vote) {
    NewVoteMsg message("", std::move(vote));
    message.setTtl(1);  // the one message that is sent with a time to live
    return message;
  });
  startBroadcast(host, broadcastPunishes, [](std::shared_ptr<core::Punish> punish) {
    return NewPunishMsg("", std::move(punish));
  });
}

void PeerMessages::closeInput() {
  newBlockChannel.close();
  blockInvChannel.close();
  getBlockChannel.close();
  transactionQueue.close();
  voteChannel.close();
  punishChannel.close();
  requestSyncChannel.close();
  responseSyncChannel.close();
  syncBlockChannel.close();
}

void PeerMessages::stopBroadcasts() {
  syncRequestChannel.close();
  broadcastBlockChannel.close();
  broadcastHeaderChannel.close();
  broadcastTransactions.close();
  broadcastVotes.close();
  broadcastPunishes.close();
  for (std::thread& thread : threads)
    if (thread.joinable()) thread.join();
  threads.clear();
}

}  // namespace node
}  // namespace dev
