/*
 * Works out the payload length of a frame and reports messages that did not parse. Both
 * logUnreadable overloads end in logDropped, so their lines have the same form.
 */
#include "p2p/receivedMessage.h"

#include <climits>

#include <glog/logging.h>

#include "utils/logText.h"

namespace dev {
namespace p2p {

namespace {
// The CR LF that ends every frame body.
constexpr unsigned long terminatorSize = 2;
}  // namespace

// A body of 2 bytes gives 0, an empty payload, while 1 byte gives -1. So does a payload above
// INT_MAX, which the returned int could not hold.
int framePayloadLength(unsigned long bodyLength) {
  if (bodyLength < terminatorSize || bodyLength - terminatorSize > INT_MAX) return -1;
  return static_cast<int>(bodyLength - terminatorSize);
}

bool keepParsed(const Message& message) {
  if (message.parsed()) return true;
  logUnreadable(message);
  return false;
}

namespace {
void logDropped(int type, const std::string& from, const char* fault) {
  LOG(INFO) << "Dropped unreadable message, type: " << type << ", from: " << utils::forLog(from)
            << ", " << (fault != nullptr ? fault : "unreadable");
}
}  // namespace

void logUnreadable(const Message& message) {
  logDropped(message.getType(), message.getFrom(), message.fault());
}

void logUnreadable(const Envelope& envelope) {
  logDropped(envelope.type, std::string(envelope.from), envelope.fault);
}

}  // namespace p2p
}  // namespace dev
