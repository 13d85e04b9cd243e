// Fuzzes the peer-message readers with arbitrary bytes.
//
// The bytes are read by every message class, as a TCP frame payload or a UDP
// datagram would be. No input may crash a reader or make it read beyond the
// input (the sanitizers watch). The head's kind is always 0 to 13. A message
// that parsed is written again; those bytes must parse, as the same class, to
// a message that writes exactly the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <glog/logging.h>

#include "p2p/BlockMessages.h"
#include "p2p/DiscoveryMessages.h"
#include "p2p/ItemMessages.h"
#include "p2p/Message.h"
#include "p2p/ReceivedMessage.h"
#include "p2p/SyncMessages.h"

using namespace dev::p2p;

namespace {

void check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "check failed: %s\n", what);
    abort();
  }
}

std::string bytesOf(const SerializedMessage& message) {
  return std::string(reinterpret_cast<const char*>(message.first.get()), message.second);
}

template <class T>
void readAndRewrite(const unsigned char* data, int size) {
  const T read(data, size);
  check(read.getType() >= 0 && read.getType() <= 13, "kind outside 0 to 13");
  if (!read.parsed()) {
    keepParsed(read);  // the drop path, log line included
    return;
  }
  const std::string written = bytesOf(read.serialized());
  const T again(reinterpret_cast<const unsigned char*>(written.data()),
                static_cast<int>(written.size()));
  check(again.parsed(), "written bytes do not parse");
  check(bytesOf(again.serialized()) == written, "rewritten message differs");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FLAGS_minloglevel = google::GLOG_ERROR;  // every drop writes a line
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // As a frame body the payload is all but the last two bytes; as a
  // datagram it is the whole input.
  for (const int n : {framePayloadLength(size), static_cast<int>(size)}) {
    if (n < 0) continue;
    readAndRewrite<Message>(data, n);
    readAndRewrite<TCPMessage>(data, n);
    readAndRewrite<PingMsg>(data, n);
    readAndRewrite<PongMsg>(data, n);
    readAndRewrite<FindnodeMsg>(data, n);
    readAndRewrite<NeighborsMsg>(data, n);
    readAndRewrite<NewTransactionMsg>(data, n);
    readAndRewrite<NewVoteMsg>(data, n);
    readAndRewrite<NewPunishMsg>(data, n);
    readAndRewrite<NewBlockMsg>(data, n);
    readAndRewrite<SyncBlockMsg>(data, n);
    readAndRewrite<RequestSyncMsg>(data, n);
    readAndRewrite<ResponseSyncMsg>(data, n);
    readAndRewrite<BlockInvMsg>(data, n);
    readAndRewrite<GetBlockMsg>(data, n);
  }
  return 0;
}
