// Fuzzes the peer-message readers with arbitrary bytes.
//
// The bytes are read by every message class, as a TCP frame payload or a UDP
// datagram would be. No input may crash a reader or make it read beyond the
// input (the sanitizers watch). Every reader reports the kind the type rule
// makes of the type field that protobuf itself reads from the bytes: kept
// from 1 to 13, otherwise 0. A message that parsed is written again; those
// bytes must parse, as the same class, to a message that writes exactly the
// same bytes.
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
#include "p2p/SyncMessages.h"
#include "p2p/receivedMessage.h"
#include "proto/message.pb.h"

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

// The kind a reader must report for these bytes, from protobuf's own reading
// of the head: the packet kinds are 1 to 13, anything else counts as 0.
int expectedKind(const unsigned char* data, int size) {
  MessageProto head;
  if (!head.ParseFromArray(data, size)) return -1;  // unknown; not checked
  const int raw = head.type();
  return raw >= PingPacket && raw <= GetBlockPacket ? raw : UnknownPacket;
}

template <class T>
void readAndRewrite(const unsigned char* data, int size, int kind) {
  const T read(data, size);
  check(kind < 0 || read.getType() == kind, "kind differs from the type rule");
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
    const int kind = expectedKind(data, n);
    readAndRewrite<Message>(data, n, kind);
    readAndRewrite<TCPMessage>(data, n, kind);
    readAndRewrite<PingMsg>(data, n, kind);
    readAndRewrite<PongMsg>(data, n, kind);
    readAndRewrite<FindnodeMsg>(data, n, kind);
    readAndRewrite<NeighborsMsg>(data, n, kind);
    readAndRewrite<NewTransactionMsg>(data, n, kind);
    readAndRewrite<NewVoteMsg>(data, n, kind);
    readAndRewrite<NewPunishMsg>(data, n, kind);
    readAndRewrite<NewBlockMsg>(data, n, kind);
    readAndRewrite<SyncBlockMsg>(data, n, kind);
    readAndRewrite<RequestSyncMsg>(data, n, kind);
    readAndRewrite<ResponseSyncMsg>(data, n, kind);
    readAndRewrite<BlockInvMsg>(data, n, kind);
    readAndRewrite<GetBlockMsg>(data, n, kind);
  }
  return 0;
}
