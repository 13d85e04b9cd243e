// Bounds the log lines peers can cause, so that no peer controls the volume
// of the node's log: a flood of bad input writes a few lines and then
// nothing until the next window, per source address and over all peers
// (utils/LogLimit.h), however many connections the flood uses.
//
// PeerLogLimit is one session's handle on its host's limit of a kind, with
// the session's source address; a default-made one has a limit of its own
// (for codecs and loops driven alone, in tests and fuzzers). PeerLogLimits
// holds the host's limits, one per kind of line.
// Thread-safe (the shared limit locks); copyable.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "utils/LogLimit.h"

namespace dev {
namespace p2p {

class PeerLogLimit {
 public:
  using Clock = utils::LogLimit::Clock;

  // Lines one source may cause per window and kind.
  static constexpr std::size_t incidentsPerWindow = utils::LogLimit::defaultPerSource;
  static constexpr std::chrono::seconds window = utils::LogLimit::defaultWindow;

  // A limit of its own, kind "peer input", source "this peer".
  PeerLogLimit();
  PeerLogLimit(std::shared_ptr<utils::LogLimit> shared, std::string source);

  // True when the incident may be logged now; the first refusal in a
  // window writes one suppression line (utils/LogLimit.h).
  bool allow(Clock::time_point now = Clock::now()) const;

  const std::string& source() const { return sourceAddress; }

 private:
  std::shared_ptr<utils::LogLimit> shared;
  std::string sourceAddress;
};

// The host's limits, one per kind of peer-caused line.
struct PeerLogLimits {
  // Handshake texts and failures ("Invalid nodeInfo", "Handshake failed").
  std::shared_ptr<utils::LogLimit> handshake = std::make_shared<utils::LogLimit>("handshake");
  // Lines caused by the frames of sessions (codec resets, unreadable
  // messages, wrong senders, the blocks a peer sends as synchronisation).
  std::shared_ptr<utils::LogLimit> input = std::make_shared<utils::LogLimit>("peer input");
  // The start and end lines of sessions (duplicates, replacements, limits,
  // disconnects). A source holds several honest sessions on a local network,
  // so it gets more than the default.
  std::shared_ptr<utils::LogLimit> session =
      std::make_shared<utils::LogLimit>("session", sessionLinesPerSource);
  // Accept errors and refusals for want of resources (no source).
  std::shared_ptr<utils::LogLimit> accept = std::make_shared<utils::LogLimit>("accept");

  // Session lines per source and window: the lines of a dozen sessions that
  // start and end in one minute.
  static constexpr std::size_t sessionLinesPerSource = 30;
};

}  // namespace p2p
}  // namespace dev
