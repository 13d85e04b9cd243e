/*
 * Turns a peer's byte stream into frame bodies and writes the headers of outgoing frames. Received
 * chunks enter the ring through addToBuffer; unpacking peeks at the front and takes a frame out
 * once all of it is there, so a partial one waits between calls; decode then pushes the bodies on.
 * The methods that touch the ring lock ringMutex themselves, so a caller must not already hold it.
 */
#include "p2p/codec/FmTcpCodec.h"

#include <utility>

#include <glog/logging.h>

namespace dev {
namespace p2p {

namespace {

// The L of a frame header: bytes 1 to 3, most significant first.
unsigned long bodyLength(const unsigned char* header) {
  // The header 76 01 00 02 gives 0x10000 | 0 | 2 = 65538.
  return (static_cast<unsigned long>(header[1]) << 16) |
         (static_cast<unsigned long>(header[2]) << 8) | header[3];
}

}  // namespace

FmTcpCodec::FmTcpCodec() : ring(frameLimit, ringKept) {}

FmTcpCodec::FmTcpCodec(PeerLogLimit logLimit)
    : ring(frameLimit, ringKept), logLimit(std::move(logLimit)) {}

const unsigned char* FmTcpCodec::encode(const unsigned char* /*data*/, unsigned long length) const {
  header[0] = marker;
  // A length of 300 (0x12c) is written as 00 01 2c, the order bodyLength reads back.
  header[1] = static_cast<unsigned char>((length >> 16) & 0xff);
  header[2] = static_cast<unsigned char>((length >> 8) & 0xff);
  header[3] = static_cast<unsigned char>(length & 0xff);
  return header.data();
}

void FmTcpCodec::decode(const unsigned char* data, unsigned long length) {
  if (length == 0) return;
  addToBuffer(data, length);
  for (Frame& frame : unpacking()) {
    // A closed channel drops the frame; the session is ending anyway.
    frameChannel.push(std::move(frame));
  }
}

void FmTcpCodec::reset() {
  utils::MutexLock lock(ringMutex);
  ring.clear();
  header.fill(0);
}

bool FmTcpCodec::addToBuffer(const unsigned char* data, unsigned long length) {
  utils::MutexLock lock(ringMutex);
  return ring.write(data, length);
}

std::size_t FmTcpCodec::ringAllocated() {
  utils::MutexLock lock(ringMutex);
  return ring.allocated();
}

std::size_t FmTcpCodec::bufferedBytes() {
  utils::MutexLock lock(ringMutex);
  return ring.size();
}

bool FmTcpCodec::hasRoomFor(std::size_t length) {
  utils::MutexLock lock(ringMutex);
  // Subtracting keeps a huge `length` from overflowing a sum; it relies on size() never exceeding
  // capacity(). The answer holds until the next write.
  return length <= ring.capacity() - ring.size();
}

std::vector<Frame> FmTcpCodec::unpacking(std::size_t maxFrames) {
  utils::MutexLock lock(ringMutex);
  std::vector<Frame> frames;
  while (!ring.empty() && frames.size() < maxFrames) {
    unsigned char first = 0;
    ring.peek(&first, 1);
    // Without a valid header there is no next boundary to find, so whole frames behind the bad
    // byte go too. Frames cut earlier in this call are still returned.
    if (first != marker) {
      if (logLimit.allow()) LOG(INFO) << "wrong header, reset buffer";
      ring.clear();
      break;
    }
    unsigned char head[headerSize];
    if (!ring.peek(head, headerSize)) break;  // header incomplete: it waits
    const unsigned long length = bodyLength(head);
    // Must precede the wait below: a frame larger than the ring could never complete. L = 0xA00000
    // makes exactly frameLimit and passes; one more byte resets.
    if (length + headerSize > frameLimit) {
      if (logLimit.allow()) LOG(INFO) << "data too large, size: " << length << ", reset buffer";
      ring.clear();
      break;
    }
    if (ring.size() < length + headerSize) break;  // frame incomplete: it waits
    ring.skip(headerSize);
    // With the header skipped, the read starts at the body; L = 0 still yields a frame, of length
    // 0.
    frames.emplace_back(ring.read(length).share(), length);
  }
  return frames;
}

}  // namespace p2p
}  // namespace dev
