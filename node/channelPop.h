// The pop of the client's and the fetcher's loops: none once their owner is
// being torn down, so a loop does not take work while its owner closes its
// channels.
#pragma once

#include <atomic>

#include "utils/Channel.h"

namespace dev {
namespace node {

// The next element into `out`: false, popping nothing, once `closing` is
// set, and false when the channel is closed.
template <typename T>
bool popUnlessClosing(const std::atomic<bool>& closing, dev::utils::Channel<T>& channel, T& out) {
  return !closing.load() && channel.pop(out) == boost::fibers::channel_op_status::success;
}

}  // namespace node
}  // namespace dev
