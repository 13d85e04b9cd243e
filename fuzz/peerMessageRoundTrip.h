// The round trip every received peer message must make: read by the class
// of any kind, a message that reads (parsed()) serialises back to exactly
// the bytes it was read from, and its head agrees with protobuf's own
// reading of those bytes. Shared by the fuzz target and the test over its
// corpus. Returns the first property that fails, or null.
#pragma once

#include <string>

#include "p2p/BlockMessages.h"
#include "p2p/DiscoveryMessages.h"
#include "p2p/ItemMessages.h"
#include "p2p/Message.h"
#include "p2p/SyncMessages.h"
#include "proto/message.pb.h"

namespace dev {
namespace p2p {
namespace roundtrip {

inline std::string bytesOf(const SerializedMessage& message) {
  return std::string(reinterpret_cast<const char*>(message.first.get()), message.second);
}

// Reads the bytes as T; counts in `accepted` when they read.
template <class T>
const char* readsBackExactly(const unsigned char* data, int size, int& accepted) {
  const T read(data, size);
  if (!read.parsed()) return nullptr;
  ++accepted;
  if (bytesOf(read.serialized()) != std::string(reinterpret_cast<const char*>(data), size))
    return "a message that reads does not write back its bytes";
  MessageProto head;
  if (!head.ParseFromArray(data, size) || head.type() != read.getType() ||
      head.from() != read.getFrom())
    return "the head differs from protobuf's reading";
  return nullptr;
}

// Every kind's class on one input; `accepted` counts the classes that took it.
inline const char* everyKindReadsBackExactly(const unsigned char* data, int size, int& accepted) {
  using Check = const char* (*)(const unsigned char*, int, int&);
  const Check checks[] = {
      readsBackExactly<PingMsg>,           readsBackExactly<PongMsg>,
      readsBackExactly<FindnodeMsg>,       readsBackExactly<NeighborsMsg>,
      readsBackExactly<NewTransactionMsg>, readsBackExactly<NewVoteMsg>,
      readsBackExactly<NewBlockMsg>,       readsBackExactly<NewPunishMsg>,
      readsBackExactly<RequestSyncMsg>,    readsBackExactly<ResponseSyncMsg>,
      readsBackExactly<SyncBlockMsg>,      readsBackExactly<BlockInvMsg>,
      readsBackExactly<GetBlockMsg>,
  };
  for (const Check check : checks)
    if (const char* failed = check(data, size, accepted)) return failed;
  return nullptr;
}

}  // namespace roundtrip
}  // namespace p2p
}  // namespace dev
