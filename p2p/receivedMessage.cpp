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

int framePayloadLength(unsigned long bodyLength) {
  if (bodyLength < terminatorSize || bodyLength - terminatorSize > INT_MAX) return -1;
  return static_cast<int>(bodyLength - terminatorSize);
}

bool keepParsed(const Message& message) {
  if (message.parsed()) return true;
  logUnreadable(message);
  return false;
}

void logUnreadable(const Message& message) {
  LOG(INFO) << "Dropped unreadable message, type: " << message.getType()
            << ", from: " << utils::forLog(message.getFrom());
}

}  // namespace p2p
}  // namespace dev
