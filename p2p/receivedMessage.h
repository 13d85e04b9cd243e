// Checks for peer input, shared by the readers of TCP frames (the session
// packet loop) and of UDP datagrams (the datagram handler). Pure apart from
// the log line; thread-safe.
#pragma once

#include "p2p/Message.h"

namespace dev {
namespace p2p {

// The number of message bytes in a frame body of `bodyLength` bytes: the
// body without its final CR LF. -1 when the body is shorter than its
// terminator: such a frame carries no message and is dropped.
int framePayloadLength(unsigned long bodyLength);

// True when the received message parsed. Otherwise logs INFO
// "Dropped unreadable message, type: <type>, from: <sender>, <fault>" (the
// sender's text escaped and cut) and returns false: the message must be
// dropped.
bool keepParsed(const Message& message);
// That INFO line alone, for callers that bound how often it is written.
void logUnreadable(const Message& message);
void logUnreadable(const Envelope& envelope);

}  // namespace p2p
}  // namespace dev
