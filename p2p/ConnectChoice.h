// The balance rule of connection management: which bucket of the discovery
// table lacks an outbound connection and, once the node has its full number
// of outbound sessions, which bucket has one too many. Pure; thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

namespace dev {
namespace p2p {

// The discovery table's number of distance buckets.
constexpr int connectBuckets = 17;

struct ConnectChoice {
  int connect = -1;  // bucket to dial into; -1 for none
  int drop = -1;     // bucket to close one outbound session of; -1 for none
};

// counts: outbound sessions per bucket; wanted: each bucket's share; full:
// the node has its full number of outbound sessions. drop is the lowest
// bucket above its share for which `droppable` finds a session that may be
// closed (only when full); connect the lowest bucket below its share for
// which `dialable` finds a node, and none when full and nothing can be
// dropped, so the outbound sessions never exceed the full number.
ConnectChoice chooseConnectChange(const std::array<int, connectBuckets>& counts,
                                  const std::array<int, connectBuckets>& wanted, bool full,
                                  const std::function<bool(int)>& dialable,
                                  const std::function<bool(int)>& droppable);

// The choice packed as one value: connect in the high 32 bits, drop in the
// low 32 bits, each a signed 32-bit number.
int64_t packConnectChoice(const ConnectChoice& choice);
ConnectChoice unpackConnectChoice(int64_t packed);

}  // namespace p2p
}  // namespace dev
