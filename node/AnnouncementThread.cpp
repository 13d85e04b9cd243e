// The announcement thread: asks the announcing peer for a block this node
// lacks, at most once a second per block.
#include "node/channelPop.h"
#include "node/Client.h"
#include "p2p/BlockMessages.h"
#include "p2p/Host.h"

namespace dev {
namespace core {

namespace {

// The same block is requested again only after this long (nanoseconds):
// the first announcer has had time to answer.
constexpr int64_t kRequestRepeat = 1000000000;
// The recent-request table is emptied when it holds more: ten blocks a
// second is far beyond what the chain produces.
constexpr std::size_t kRecentRequestLimit = 10;

}  // namespace

void Client::announcementLoop() {
  std::unordered_map<std::string, int64_t> recent;  // block hash -> request time
  p2p::PeerInput<std::shared_ptr<Blockheader>> element;
  while (popUnlessClosing(closing, blockInvChannel, element)) {
    const std::shared_ptr<Blockheader>& header = element.second;
    if (!header || blockchain->ledger().blockExist(header->getHash())) continue;
    if (!shouldRequest(header->getHash(), recent)) continue;
    // Sent only while that session is still registered for its node.
    p2p::GetBlockMsg request("", header);
    host->tcpSend(element.first, &request);
    if (recent.size() > kRecentRequestLimit) recent.clear();
  }
}

bool Client::shouldRequest(const utils::h256& hash,
                           std::unordered_map<std::string, int64_t>& recent) const {
  const int64_t now = clock->nowNanoseconds();
  const std::string text = hash.toString();
  const auto found = recent.find(text);
  if (found != recent.end() && now - found->second < kRequestRepeat) return false;
  recent[text] = now;
  return true;
}

}  // namespace core
}  // namespace dev
