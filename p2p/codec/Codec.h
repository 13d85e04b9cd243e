// The framing layer of one TCP session: it makes frame headers for what the
// session sends and cuts the received byte stream into frame bodies.
//
// A session owns one codec for its life. The session's read handler calls
// decode() with every chunk it reads; the frame bodies come out only through
// frameChannel, which the session's packet loop pops, one frame at a time and
// in order. encode() and decode() run on the network thread; frameChannel may
// be popped from any plain thread (it is a thread-only channel). Destroying a codec closes
// frameChannel. Neither copyable nor movable (the channel is neither).
#pragma once

#include <memory>
#include <utility>

#include "utils/Channel.h"

namespace dev {
namespace p2p {

// One frame body: its bytes (a shared array) and their number.
using Frame = std::pair<std::shared_ptr<unsigned char>, unsigned long>;

class Codec {
 public:
  Codec() = default;
  Codec(const Codec&) = delete;
  Codec& operator=(const Codec&) = delete;
  // Closes frameChannel, waking a consumer that waits on it.
  virtual ~Codec() { frameChannel.close(); }

  // The frame header for a frame whose body is `length` bytes; the buffer is
  // the codec's own and stays valid until the next encode().
  virtual const unsigned char* encode(const unsigned char* data, unsigned long length) const = 0;
  // Takes one received chunk and pushes every frame it completes onto
  // frameChannel, waiting for each to be taken (dropped once it is closed).
  virtual void decode(const unsigned char* data, unsigned long length) = 0;
  // Drops every byte received and not yet cut into a frame.
  virtual void reset() = 0;

  // Decoded frame bodies, handed over one by one (rendezvous).
  dev::utils::Channel<Frame> frameChannel{dev::utils::ChannelWaits::ThreadsOnly};
};

}  // namespace p2p
}  // namespace dev
