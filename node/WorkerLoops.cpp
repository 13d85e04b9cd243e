// Starting the client's eight worker threads.
#include "node/Client.h"

namespace dev {
namespace node {

// The detached threads use this client through the captured pointer, so it must stay alive until
// every loop has returned.
void Client::handlePackageLoop() {
  loops.start([this] { blockLoop(); });
  loops.start([this] { announcementLoop(); });
  loops.start([this] { requestLoop(); });
  loops.start([this] { transactionLoop(); });
  loops.start([this] { votePoolLoop(); });
  loops.start([this] { punishPoolLoop(); });
}

// Call once: a second proposerLoop would pop from the same proposeChannel, splitting the heights
// between two threads.
void Client::proposeNewBlockLoop() {
  loops.start([this] { proposerLoop(); });
}

void Client::generateNewVoteLoop() {
  loops.start([this] { voteLoop(); });
}

}  // namespace node
}  // namespace dev
