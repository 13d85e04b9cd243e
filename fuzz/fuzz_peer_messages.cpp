// Fuzzes the peer-message readers with arbitrary bytes.
//
// The bytes are read by every message class, as a TCP frame payload or a UDP
// datagram would be. No input may crash a reader or make it read beyond the
// input (the sanitizers watch). A message that reads must write back exactly
// the bytes it was read from (peerMessageRoundTrip.h): what a node accepts
// is what its sender hashed and signed. The head reader agrees with
// protobuf's reading of every head it accepts, and the drop path with its
// log line runs for what it refuses.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <glog/logging.h>

#include "fuzz/peerMessageRoundTrip.h"
#include "p2p/receivedMessage.h"

using namespace dev::p2p;

namespace {

void check(const char* failed) {
  if (failed != nullptr) {
    fprintf(stderr, "check failed: %s\n", failed);
    abort();
  }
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
    int accepted = 0;
    check(roundtrip::everyKindReadsBackExactly(data, n, accepted));
    const Message head(data, n);
    if (!head.parsed()) keepParsed(head);  // the drop path, log line included
  }
  return 0;
}
