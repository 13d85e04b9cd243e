// HostOptions: the host's tunables, passed at construction. The defaults
// are the values a running node uses; tests shorten the durations or
// replace the memory budget and the thread starter.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "p2p/PeerMemory.h"

namespace dev {
namespace p2p {

struct HostOptions {
  // A session that has sent no frame for this long is closed. Far above
  // every interval at which honest peers talk (a block announcement each
  // slot, votes each round, synchronisation answers within seconds) and
  // five times the redial pause, so only a peer that holds a slot without
  // taking part is cut; one that was merely quiet is dialled again.
  static constexpr std::chrono::minutes defaultIdleTimeout{5};
  // A frame begun and not completed for this long (and no frame cut
  // meanwhile) ends its session: the largest frame arrives in that time
  // at under 3 Mbit/s, while a peer that holds an unfinished frame to hold
  // memory loses it within half a minute.
  static constexpr std::chrono::seconds defaultFrameTimeout{30};
  // A session that cut a frame within this time is live: a second session
  // naming its id is refused, not put in its place. Five slots of three
  // seconds, in which an honest peer announces blocks and votes; a session
  // quiet for longer (a peer that restarted without its old connection
  // ending) gives way to the newcomer.
  static constexpr std::chrono::seconds defaultLiveWindow{15};
  // Time allowed to the whole handshake, both steps: an honest peer needs
  // one round trip, while a connection that holds a handshake place without
  // speaking loses it soon.
  static constexpr std::chrono::milliseconds defaultHandshakeTimeout{1800};

  // Pause between two turns of the connect thread.
  std::chrono::milliseconds connectInterval{3000};
  // The idle time-out of sessions.
  std::chrono::milliseconds sessionIdleTimeout{defaultIdleTimeout};
  // The time a begun frame may take.
  std::chrono::milliseconds frameTimeout{defaultFrameTimeout};
  // The window in which a session counts as live.
  std::chrono::milliseconds liveSessionWindow{defaultLiveWindow};
  // The time a handshake may take, both steps.
  std::chrono::milliseconds handshakeTimeout{defaultHandshakeTimeout};
  // The memory budget of the peers' buffers; shared so that a test may
  // read what it holds.
  std::shared_ptr<PeerMemory> peerMemory = std::make_shared<PeerMemory>();
  // Starts the thread of a session's packet loop; throws what std::thread
  // throws (a test's starter may throw to show a refused session).
  std::function<std::thread(std::function<void()>)> loopThreadStarter =
      [](std::function<void()> body) { return std::thread(std::move(body)); };
};

}  // namespace p2p
}  // namespace dev
