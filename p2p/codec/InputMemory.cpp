/*
 * Takes blocks from the heap or the kernel by size and gives them back the same way. Nothing in a
 * block records its source, so its length must travel with it, through moves and into the shared
 * deleter.
 */
#include "p2p/codec/InputMemory.h"

#include <utility>

#include <sys/mman.h>

namespace dev {
namespace p2p {

void* allocateInput(std::size_t n) noexcept {
  if (n < inputMappingThreshold) return ::operator new(n, std::nothrow);
  void* block = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return block == MAP_FAILED ? nullptr : block;
}

void releaseInput(void* block, std::size_t n) noexcept {
  if (block == nullptr) return;
  // Needs the `n` of the allocation: 131071 bytes came from the heap, 131072 from mmap.
  if (n < inputMappingThreshold) {
    ::operator delete(block);
  } else {
    munmap(block, n);
  }
}

InputBlock InputBlock::allocate(std::size_t n) noexcept {
  InputBlock block;
  block.bytes = static_cast<unsigned char*>(allocateInput(n));
  if (block.bytes != nullptr) block.length = n;
  return block;
}

InputBlock::InputBlock(InputBlock&& other) noexcept
    : bytes(std::exchange(other.bytes, nullptr)), length(std::exchange(other.length, 0)) {}

InputBlock& InputBlock::operator=(InputBlock&& other) noexcept {
  // Without this test a self-move would release the block and then keep pointing at it.
  if (this != &other) {
    releaseInput(bytes, length);
    bytes = std::exchange(other.bytes, nullptr);
    length = std::exchange(other.length, 0);
  }
  return *this;
}

std::shared_ptr<unsigned char> InputBlock::share() {
  const std::size_t n = length;
  length = 0;
  // The deleter carries its own copy of the length, since the shared bytes may outlive this
  // object.
  return std::shared_ptr<unsigned char>(std::exchange(bytes, nullptr),
                                        [n](unsigned char* p) { releaseInput(p, n); });
}

}  // namespace p2p
}  // namespace dev
