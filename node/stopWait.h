// The main thread's wait for the stop flag. It waits through the fiber
// library, so the fibers scheduled on the waiting thread (the block
// fetcher's) keep running meanwhile. Called by Client::start_network on the
// main thread.
#pragma once

#include <atomic>
#include <chrono>

namespace dev {
namespace node {

// How soon the waiting thread notices the flag: the flag is set once, when
// the node stops, so a tenth of a second costs nothing and delays nothing.
constexpr std::chrono::milliseconds kStopFlagPoll{100};

// Returns once `flag` is true, letting the calling thread's fibers run.
void waitForStop(const std::atomic<bool>& flag);

}  // namespace node
}  // namespace dev
