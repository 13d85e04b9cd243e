// The head of a received peer message, read once: its kind, its sender's
// address text and where the rest of its encoding (the body) begins. The
// host reads it for every TCP frame and UDP datagram; the message classes
// then read the body alone (Message.h).
//
// The head is read in the one form a node writes (core/WireReader.h): the
// kind as field 1, written as 1 to 13, then the sender text as field 2 when
// it is not empty; the body holds the fields from 3 on. An Envelope points
// into the received bytes and is valid while they are. Pure; thread-safe.
#pragma once

#include <cstddef>
#include <string_view>

namespace dev {
namespace p2p {

struct Envelope {
  // 1 to 13; 0 (UnknownPacket) when the kind is absent or another value.
  int type = 0;
  std::string_view from;
  // The whole encoding.
  const unsigned char* payload = nullptr;
  int length = 0;
  // The fields after the head.
  const unsigned char* body = nullptr;
  std::size_t bodyLength = 0;
  // Why the head does not read (a static text), or null.
  const char* fault = nullptr;
};

// Reads the head of `length` bytes at `data`. A kind outside 1 to 13 gives
// type 0; a head not in its one form (or a negative length) sets `fault`.
Envelope readEnvelope(const unsigned char* data, int length);

}  // namespace p2p
}  // namespace dev
