// The main thread's wait for the stop flag. It waits through the fiber
// library, so the fibers scheduled on the waiting thread (the block
// fetcher's) keep running meanwhile. Called by Client::start_network on the
// main thread.
#pragma once

#include <atomic>
#include <chrono>

namespace dev {
namespace node {

// How soon the waiting thread notices the flag. The flag is set once, when
// the node is torn down, so a second delays nothing, and an idle node's
// main thread wakes no more often than its slots.
constexpr std::chrono::milliseconds kStopFlagPoll{1000};

// Returns once `flag` is true, letting the calling thread's fibers run.
void waitForStop(const std::atomic<bool>& flag);

}  // namespace node
}  // namespace dev
