/*
 * Keeps a queue of bytes in one array used as a circle. write and copyOut split a transfer into
 * the run up to the array's end and the rest from index 0. read, skip and clear drop bytes through
 * take, which also decides when the array shrinks or goes.
 */
#include "p2p/codec/RingBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace dev {
namespace p2p {

RingBuffer::RingBuffer(std::size_t capacity, std::size_t kept) : limit(capacity), kept(kept) {}

bool RingBuffer::write(const unsigned char* data, std::size_t length) {
  if (length > freeSpace()) return false;
  // With no array yet, storageSize is 0 and the modulo below would divide by zero.
  if (length == 0) return true;
  // With 100 bytes held in 128, writing 50 asks for max(150, 256) = 256, cut to limit; the free
  // space check keeps limit at 150 or more.
  if (held + length > storageSize &&
      !reallocate(std::min(limit, std::max(held + length, 2 * storageSize)))) {
    throw std::bad_alloc();
  }
  // Size 8, readPosition 3, held 3: 4 new bytes start at index 6, 2 there and 2 from index 0.
  const std::size_t writePosition = (readPosition + held) % storageSize;
  const std::size_t first = std::min(length, storageSize - writePosition);
  std::memcpy(storage.get() + writePosition, data, first);
  std::memcpy(storage.get(), data + first, length - first);
  held += length;
  return true;
}

void RingBuffer::copyOut(std::size_t from, unsigned char* out, std::size_t n) const {
  if (n == 0) return;
  const std::size_t first = std::min(n, storageSize - from);
  std::memcpy(out, storage.get() + from, first);
  std::memcpy(out + first, storage.get(), n - first);
}

bool RingBuffer::peek(unsigned char* out, std::size_t n) const {
  if (n > held) return false;
  copyOut(readPosition, out, n);
  return true;
}

InputBlock RingBuffer::read(std::size_t n) {
  if (n > held) return InputBlock();
  InputBlock out = InputBlock::allocate(n);
  if (!out) throw std::bad_alloc();
  copyOut(readPosition, out.get(), n);
  // Comes after the copy, since take may release the array.
  take(n);
  return out;
}

bool RingBuffer::skip(std::size_t n) {
  if (n > held) return false;
  take(n);
  return true;
}

void RingBuffer::clear() {
  take(held);
}

bool RingBuffer::reallocate(std::size_t size) {
  InputBlock bigger;
  if (size > 0) {
    bigger = InputBlock::allocate(size);
    if (!bigger) return false;
    copyOut(readPosition, bigger.get(), held);
  }
  storage = std::move(bigger);
  storageSize = size;
  readPosition = 0;
  return true;
}

void RingBuffer::take(std::size_t n) {
  held -= n;
  readPosition = storageSize == 0 ? 0 : (readPosition + n) % storageSize;
  if (held == 0) {
    readPosition = 0;
    if (storageSize > kept) reallocate(0);
    return;
  }
  // A failed allocation keeps the larger array, which is still sound.
  if (storageSize > kept && held <= storageSize / 4) reallocate(std::max(kept, 2 * held));
}

}  // namespace p2p
}  // namespace dev
