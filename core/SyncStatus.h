// The node's synchronisation state, one value shared by pointer between the
// client, the consensus engine, the block fetcher and the RPC method
// "syncing". Any thread reads and writes it; it is an atomic value.
#pragma once

#include <atomic>

namespace dev {
namespace core {

// The values the status takes (the RPC reports any other as "unknown").
enum SyncState : int {
  kSyncInStep = 0,         // proposes, votes and passes blocks on
  kSyncBehind = 1,         // at start-up or after a synchronisation, until back in step
  kSyncSynchronising = 2,  // the block fetcher is catching up with peers
};

using SyncStatus = std::atomic<int>;

}  // namespace core
}  // namespace dev
