// The codec of the peer protocol's frames (see Codec for who calls what).
//
// A frame is the byte 0x76, a 3-byte length L (most significant byte first)
// and L body bytes: the serialised message and the sender's CR LF. The codec
// checks neither terminator nor payload; frames are cut by L alone, never by
// chunk boundaries. Received bytes wait in a ring of at most frameLimit
// bytes, whose memory follows what it holds (see RingBuffer):
//  - an oldest byte that is not the marker: INFO "wrong header, reset buffer",
//    the ring is emptied;
//  - L above frameLimit - 4: INFO "data too large, size: <L>, reset buffer",
//    the ring is emptied;
//  - a chunk larger than the ring's free space is dropped whole, silently.
// The two lines count against the codec's PeerLogLimit: a peer that sends
// nothing but bad pieces gets a few lines a minute, not one per piece.
//
// Thread safety: addToBuffer, unpacking and reset lock ringMutex for their
// whole run; decode() pushes with the mutex released. encode() uses the
// header buffer without locking: one session writes one frame at a time.
// Tests and fuzzers may drive addToBuffer() + unpacking() directly, with no
// consumer on frameChannel.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "p2p/PeerLogLimit.h"
#include "p2p/codec/Codec.h"
#include "p2p/codec/RingBuffer.h"
#include "utils/Mutex.h"

namespace dev {
namespace p2p {

class FmTcpCodec : public Codec {
 public:
  // The first byte of every frame.
  static constexpr uint8_t marker = 0x76;
  // Marker plus the 3-byte length.
  static constexpr std::size_t headerSize = 4;
  // The largest frame accepted, header included, and the ring's capacity:
  // 10 MiB of body leaves room for a block of many thousand items.
  static constexpr std::size_t frameLimit = 0xA00004;
  // Ring memory kept while the ring is empty: room for a burst of ordinary
  // messages without an allocation per piece, little beside an idle
  // session's other costs. Beyond it the ring is released when it empties.
  static constexpr std::size_t ringKept = 64u << 10;
  // unpacking() without a bound: every complete frame.
  static constexpr std::size_t allFrames = std::numeric_limits<std::size_t>::max();

  // A codec whose lines count against a limit of its own.
  FmTcpCodec();
  // A codec whose lines count against the given limit (its session's).
  explicit FmTcpCodec(PeerLogLimit logLimit);
  ~FmTcpCodec() override = default;

  // Writes the marker and the low 24 bits of `length` into the codec's header
  // buffer and returns it; `data` is not read.
  const unsigned char* encode(const unsigned char* data, unsigned long length) const override;
  // addToBuffer, unpacking, then one push per frame; a length of 0 does nothing.
  void decode(const unsigned char* data, unsigned long length) override;
  // Empties the ring and zeroes the header buffer.
  void reset() override;

  // Appends the chunk to the ring whole; false (nothing kept) when it does
  // not fit into the free space. Throws std::bad_alloc (nothing kept) when
  // the ring cannot grow.
  bool addToBuffer(const unsigned char* data, unsigned long length);
  // Cuts complete frames held, oldest first, at most maxFrames of them, and
  // returns their bodies; applies the two reset rules above to the bytes it
  // reaches. Frames beyond maxFrames stay for the next call. Throws
  // std::bad_alloc when a body's array cannot be allocated (the frames cut
  // so far are lost).
  std::vector<Frame> unpacking(std::size_t maxFrames = allFrames);
  // Bytes of memory the ring holds now (any thread).
  std::size_t ringAllocated();
  // Bytes received and not yet cut into frames (any thread).
  std::size_t bufferedBytes();
  // Whether a chunk of `length` bytes fits into the ring's free space now
  // (any thread).
  bool hasRoomFor(std::size_t length);

 private:
  mutable std::array<unsigned char, headerSize> header{};
  // Guards ring; taken alone (no other lock is held with it) and never held
  // across a push onto frameChannel.
  utils::Mutex ringMutex;
  RingBuffer ring GUARDED_BY(ringMutex);
  PeerLogLimit logLimit GUARDED_BY(ringMutex);
};

}  // namespace p2p
}  // namespace dev
