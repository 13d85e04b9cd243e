/*
 * Polls an atomic flag with fiber sleeps; one already set returns at once.
 */
#include "node/stopWait.h"

#include <boost/fiber/operations.hpp>

namespace dev {
namespace node {

void waitForStop(const std::atomic<bool>& flag) {
  while (!flag.load()) boost::this_fiber::sleep_for(kStopFlagPoll);
}

}  // namespace node
}  // namespace dev
