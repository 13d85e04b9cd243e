// PeerMessages: what the node's peer messages mean, between the host, which
// moves them, and the node's threads, which act on them.
//
// Received: the host hands every message its sessions deliver to
// onMessage (p2p/MessageHandler.h), which reads it as the message class of
// its type and pushes the item, with a weak reference to the session, into
// the channel of its kind: the transaction queue and the five other
// peer-input channels (popped by the client's worker threads) and the three
// synchronisation channels (popped by the block fetcher). Sent: the client,
// the block fetcher and the punishment check push into syncRequestChannel,
// the two broadcast channels of blocks and headers and the three broadcast
// queues of items; one thread per channel or queue, started by
// startBroadcasts, broadcasts one message per item through the host, many
// at once when they come together.
//
// Which thread may call what: onMessage, a session's packet loop (it waits
// until the consumer takes the item, but never for the transaction queue);
// the channels, any thread or fiber; startBroadcasts once, then
// stopBroadcasts, by the owner.
//
// Teardown: closeInput() before the host waits for its packet loops (a
// loop may wait in a push); stopBroadcasts() while the host still exists
// (a broadcast thread may be sending through it); the destructor does both
// as far as they are not done, so the object must outlive the host that
// hands it messages. Neither copyable nor movable.
#pragma once

#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "p2p/MessageHandler.h"
#include "p2p/PeerChannels.h"
#include "p2p/SyncMessages.h"
#include "utils/BatchQueue.h"
#include "utils/Channel.h"

namespace dev {
namespace p2p {
class Host;
}

namespace node {

// A synchronisation request to broadcast: its header and whether it asks
// for the chain position only.
using SyncRequestChannel = dev::utils::Channel<std::pair<std::shared_ptr<core::Blockheader>, bool>>;

class PeerMessages : public p2p::MessageHandler {
 public:
  PeerMessages() = default;
  PeerMessages(const PeerMessages&) = delete;
  PeerMessages& operator=(const PeerMessages&) = delete;
  ~PeerMessages() override;

  // Reads the message as the class of its type and pushes its item into
  // the channel of its kind, waiting until the consumer takes it. Dropped:
  // a message that does not read as its kind (INFO "Dropped unreadable
  // message, ...", when `logLimit` allows), a type without a channel, and
  // the item when its channel is closed or the host has closed the session
  // meanwhile.
  void onMessage(const p2p::SessionRef& session, const p2p::Envelope& message,
                 const p2p::PeerLogLimit& logLimit) override;

  // Starts the sync thread and the five broadcast threads, each popping its
  // channel or queue until it is closed and broadcasting through `host`,
  // which must outlive stopBroadcasts(). Throws what std::thread throws.
  void startBroadcasts(p2p::Host& host);
  // Closes the nine channels of received items.
  void closeInput();
  // Closes the channels and queues of items to send and waits for their
  // threads.
  void stopBroadcasts();

  // Only plain threads wait in these channels, except the three that the
  // block fetcher's fibers wait in (requestSync, responseSync and
  // syncRequest), which keep the fiber waits.
  static constexpr dev::utils::ChannelWaits kThreadsOnly = dev::utils::ChannelWaits::ThreadsOnly;

  // Received from peers, for the client's worker threads.
  p2p::BlockChannel newBlockChannel{kThreadsOnly};
  p2p::HeaderChannel blockInvChannel{kThreadsOnly};
  p2p::HeaderChannel getBlockChannel{kThreadsOnly};
  // Transactions from peers and from JSON-RPC wait in a bounded queue that
  // the packet loops never wait on, so a block or an announcement behind a
  // stream of transactions reaches its consumer at once. A peer's
  // transaction that finds the queue full is dropped (its own node still
  // holds it); a JSON-RPC submission waits for room up to its bound.
  static constexpr std::size_t kTransactionQueueCapacity = 16384;
  dev::utils::BatchQueue<p2p::PeerInput<std::shared_ptr<core::Transaction>>> transactionQueue{
      kTransactionQueueCapacity, std::chrono::microseconds(0)};
  p2p::VoteChannel voteChannel{kThreadsOnly};
  p2p::PunishChannel punishChannel{kThreadsOnly};
  // Synchronisation traffic received from peers, for the block fetcher.
  p2p::RequestSyncChannel requestSyncChannel;
  p2p::ResponseSyncChannel responseSyncChannel;
  p2p::BlockChannel syncBlockChannel{kThreadsOnly};

  // To send: synchronisation requests and the items the node broadcasts.
  SyncRequestChannel syncRequestChannel;
  dev::utils::Channel<std::shared_ptr<core::Block>> broadcastBlockChannel{kThreadsOnly};
  dev::utils::Channel<std::shared_ptr<core::Blockheader>> broadcastHeaderChannel{kThreadsOnly};
  // Items to broadcast wait in bounded queues that their producers never
  // wait on; each thread sends what came within kBroadcastGather of the
  // first as one batch, so that under load a peer gets one gathered write
  // for many items. A full queue drops the item from the broadcast only:
  // the node's own pool still holds it.
  static constexpr std::size_t kBroadcastQueueCapacity = 16384;
  static constexpr std::chrono::microseconds kBroadcastGather{10000};
  template <typename Item>
  using BroadcastQueue = dev::utils::BatchQueue<std::shared_ptr<Item>>;
  BroadcastQueue<core::Transaction> broadcastTransactions{kBroadcastQueueCapacity,
                                                          kBroadcastGather};
  BroadcastQueue<core::Vote> broadcastVotes{kBroadcastQueueCapacity, kBroadcastGather};
  BroadcastQueue<core::Punish> broadcastPunishes{kBroadcastQueueCapacity, kBroadcastGather};

 private:
  template <typename Item, typename Build>
  void startBroadcast(p2p::Host& host, dev::utils::Channel<Item>& channel, Build build);
  template <typename Item, typename Build>
  void startBroadcast(p2p::Host& host, BroadcastQueue<Item>& queue, Build build);

  // The sync and broadcast threads; started and joined by the owner's
  // thread only.
  std::vector<std::thread> threads;
};

}  // namespace node
}  // namespace dev
