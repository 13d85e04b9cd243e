// A byte queue of bounded capacity: the receive buffer of a frame codec.
//
// Bytes are taken out in the order they were put in; writes are all or
// nothing. The array behind it is allocated as bytes arrive, never
// zero-filled, and follows what is held: it doubles (up to capacity()) when
// a write needs more room, shrinks to twice what it holds (not below `kept`)
// once it holds at most a quarter of its size, and is released when it runs
// empty, except that an array of up to `kept` bytes stays for the next
// bytes. So an idle queue costs nothing or at most `kept` bytes, whatever it
// held before. Positions wrap around the end of the array. The array and
// the blocks read out are input memory (InputMemory.h), given back to the
// system when released.
//
// Not thread-safe: its owner (FmTcpCodec) serialises every call under its
// ring mutex. Movable, not copyable (it may hold megabytes).
#pragma once

#include <cstddef>

#include "p2p/codec/InputMemory.h"

namespace dev {
namespace p2p {

class RingBuffer {
 public:
  // Holds up to `capacity` bytes; keeps an array of up to `kept` bytes when
  // it runs empty. Allocates nothing yet.
  RingBuffer(std::size_t capacity, std::size_t kept);
  RingBuffer(const RingBuffer&) = delete;
  RingBuffer& operator=(const RingBuffer&) = delete;
  RingBuffer(RingBuffer&&) = default;
  RingBuffer& operator=(RingBuffer&&) = default;

  std::size_t capacity() const { return limit; }
  // Number of bytes held, from 0 to capacity().
  std::size_t size() const { return held; }
  std::size_t freeSpace() const { return limit - held; }
  bool empty() const { return held == 0; }
  // Bytes allocated for the array now (what the queue costs).
  std::size_t allocated() const { return storageSize; }

  // Appends all `length` bytes, or nothing (false) when they do not fit
  // into the free space. Throws std::bad_alloc (nothing written) when the
  // array cannot grow.
  bool write(const unsigned char* data, std::size_t length);
  // Copies the n oldest bytes to `out` without taking them; false (nothing
  // copied) when fewer than n are held.
  bool peek(unsigned char* out, std::size_t n) const;
  // Takes the n oldest bytes into a new block that the caller owns; an
  // empty block when fewer than n are held. n = 0 gives a non-empty block of
  // no bytes. Throws std::bad_alloc (nothing taken) when the block cannot
  // be allocated.
  InputBlock read(std::size_t n);
  // Drops the n oldest bytes; false (nothing dropped) when fewer are held.
  bool skip(std::size_t n);
  // Drops everything held.
  void clear();

 private:
  // Copies n bytes starting at array index `from`, wrapping at the end.
  void copyOut(std::size_t from, unsigned char* out, std::size_t n) const;
  // Moves what is held into a new array of `size` bytes (at least held;
  // none for 0), from index 0; false (nothing changed) when it cannot be
  // allocated.
  bool reallocate(std::size_t size);
  // Drops the n oldest bytes (n <= held), then shrinks or releases.
  void take(std::size_t n);

  std::size_t limit;
  std::size_t kept;
  InputBlock storage;
  std::size_t storageSize = 0;   // storage.size(), 0 when there is none
  std::size_t readPosition = 0;  // index of the oldest byte held
  std::size_t held = 0;          // bytes held, from readPosition on
};

}  // namespace p2p
}  // namespace dev
