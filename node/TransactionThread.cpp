// The transaction thread: pools transactions whose seal verifies and
// broadcasts a local one while it is still the second it was stamped in.
#include <vector>

#include "node/Client.h"
#include "p2p/Host.h"

namespace dev {
namespace node {

namespace {

// Whether the element came from this node (no session at all), as opposed
// to a peer, even one whose session has ended since.
bool isLocal(const p2p::SessionRef& session) {
  const p2p::SessionRef none;
  return !session.owner_before(none) && !none.owner_before(session);
}

}  // namespace

void Client::transactionLoop() {
  // A batch at a time: one wake-up for all the transactions that wait.
  constexpr std::size_t kBatch = 256;
  std::vector<p2p::PeerInput<std::shared_ptr<Transaction>>> batch;
  std::vector<std::shared_ptr<Transaction>> items;
  while (!closing.load() && messages.transactionQueue.popBatch(batch, kBatch)) {
    // A long batch is checked on several threads first, one at a time after.
    items.clear();
    for (const auto& element : batch) items.push_back(element.second);
    blockchain->checkTransactionSeals(items);
    for (const auto& element : batch) {
      if (closing.load()) return;
      takeTransaction(element);
    }
  }
}

void Client::takeTransaction(const p2p::PeerInput<std::shared_ptr<Transaction>>& element) {
  const std::shared_ptr<Transaction>& transaction = element.second;
  // The seal is checked there; a failing one is dropped without a line, as
  // is one the followed branch carries already.
  if (!transaction || !blockchain->addTransaction(transaction)) return;
  // A peer's transaction is never passed on. Without a session there is
  // nobody to send it to: the broadcast thread is not woken for nothing.
  if (isLocal(element.first) && clock->nowSeconds() == transaction->getTimestamp() &&
      host->hasSessions())
    messages.broadcastTransactions.push(transaction);
}

}  // namespace node
}  // namespace dev
