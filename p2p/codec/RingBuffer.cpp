#include "p2p/codec/RingBuffer.h"

#include <algorithm>
#include <cstring>

RingBuffer::RingBuffer(std::size_t capacity) : storage(capacity, 0) {}

std::size_t RingBuffer::size() const {
  if (full) return capacity();
  if (writePosition >= readPosition) return writePosition - readPosition;
  return capacity() - readPosition + writePosition;
}

bool RingBuffer::write(const unsigned char* data, std::size_t length) {
  if (length > freeSpace()) return false;
  if (length == 0) return true;
  const std::size_t first = std::min(length, capacity() - writePosition);
  std::memcpy(storage.data() + writePosition, data, first);
  std::memcpy(storage.data(), data + first, length - first);
  writePosition = (writePosition + length) % capacity();
  full = writePosition == readPosition;
  return true;
}

void RingBuffer::copyOut(std::size_t from, unsigned char* out, std::size_t n) const {
  if (n == 0) return;
  const std::size_t first = std::min(n, capacity() - from);
  std::memcpy(out, storage.data() + from, first);
  std::memcpy(out + first, storage.data(), n - first);
}

bool RingBuffer::peek(unsigned char* out, std::size_t n) const {
  if (n > size()) return false;
  copyOut(readPosition, out, n);
  return true;
}

std::unique_ptr<unsigned char[]> RingBuffer::read(std::size_t n) {
  if (n > size()) return nullptr;
  std::unique_ptr<unsigned char[]> out(new unsigned char[n]);
  copyOut(readPosition, out.get(), n);
  skip(n);
  return out;
}

bool RingBuffer::skip(std::size_t n) {
  if (n > size()) return false;
  if (n > 0) {
    readPosition = (readPosition + n) % capacity();
    full = false;
  }
  return true;
}

void RingBuffer::clear() {
  readPosition = 0;
  writePosition = 0;
  full = false;
}
