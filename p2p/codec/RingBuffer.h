// A byte queue over one fixed array: the receive buffer of a frame codec.
//
// Bytes are taken out in the order they were put in. The array is allocated
// (zero-filled) once, when the buffer is made, and never grows; a position
// that reaches its end continues at index 0. Writes are all or nothing.
//
// Not thread-safe: its owner (FmTcpCodec) serialises every call under its
// ring mutex. Movable, not copyable (it holds megabytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class RingBuffer {
 public:
  explicit RingBuffer(std::size_t capacity);
  RingBuffer(const RingBuffer&) = delete;
  RingBuffer& operator=(const RingBuffer&) = delete;
  RingBuffer(RingBuffer&&) = default;
  RingBuffer& operator=(RingBuffer&&) = default;

  std::size_t capacity() const { return storage.size(); }
  // Number of bytes held, from 0 to capacity().
  std::size_t size() const;
  std::size_t freeSpace() const { return capacity() - size(); }
  bool empty() const { return !full && readPosition == writePosition; }

  // Appends all `length` bytes, or nothing (false) when they do not fit.
  bool write(const unsigned char* data, std::size_t length);
  // Copies the n oldest bytes to `out` without taking them; false (nothing
  // copied) when fewer than n are held.
  bool peek(unsigned char* out, std::size_t n) const;
  // Takes the n oldest bytes into a new array that the caller owns; null
  // when fewer than n are held. n = 0 gives an empty, non-null array.
  std::unique_ptr<unsigned char[]> read(std::size_t n);
  // Drops the n oldest bytes; false (nothing dropped) when fewer are held.
  bool skip(std::size_t n);
  // Drops everything held; both positions return to 0.
  void clear();

 private:
  // Copies n bytes starting at ring index `from`, wrapping at the end.
  void copyOut(std::size_t from, unsigned char* out, std::size_t n) const;

  std::vector<uint8_t> storage;
  std::size_t readPosition = 0;   // index of the oldest byte held
  std::size_t writePosition = 0;  // index where the next byte goes
  bool full = false;              // true when exactly capacity() bytes are held
};
