// Memory for a session's input buffers (the codec's ring, frame bodies, the
// read buffer), which a peer can make large for a while. Blocks from
// inputMappingThreshold up are mapped from the kernel and unmapped when
// given back, so what a large frame took returns to the system at once
// rather than staying in the allocator's pools (whose own mapping threshold
// rises after the first large block is freed); smaller blocks come from the
// heap. Nothing is zero-filled here: untouched pages cost nothing.
//
// Thread-safe; a block may be given back on another thread than it was had.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

namespace dev {
namespace p2p {

// Blocks this large or larger are mapped: the allocator's own initial
// threshold, below which heap blocks are cheap and reused at once.
constexpr std::size_t inputMappingThreshold = 128u << 10;

// n bytes (a unique non-null block for n = 0), or null when they cannot be had.
void* allocateInput(std::size_t n) noexcept;
// Gives back a block that allocateInput(n) returned; null does nothing.
void releaseInput(void* block, std::size_t n) noexcept;

// An owned block of input memory. Move-only.
class InputBlock {
 public:
  InputBlock() = default;
  // n bytes, or an empty block (false) when they cannot be had.
  static InputBlock allocate(std::size_t n) noexcept;
  InputBlock(InputBlock&& other) noexcept;
  InputBlock& operator=(InputBlock&& other) noexcept;
  InputBlock(const InputBlock&) = delete;
  InputBlock& operator=(const InputBlock&) = delete;
  ~InputBlock() { releaseInput(bytes, length); }

  unsigned char* get() const { return bytes; }
  std::size_t size() const { return length; }
  explicit operator bool() const { return bytes != nullptr; }
  // Hands the block to shared owners, who give it back with the last copy;
  // this block is left empty. Throws std::bad_alloc (the block given back)
  // when the shared count cannot be allocated.
  std::shared_ptr<unsigned char> share();

 private:
  unsigned char* bytes = nullptr;
  std::size_t length = 0;
};

// A standard allocator over the same memory, for containers.
template <typename T>
struct InputAllocator {
  using value_type = T;
  InputAllocator() = default;
  template <typename U>
  InputAllocator(const InputAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    void* block = allocateInput(n * sizeof(T));
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* block, std::size_t n) noexcept { releaseInput(block, n * sizeof(T)); }
  template <typename U>
  bool operator==(const InputAllocator<U>&) const noexcept {
    return true;
  }
  template <typename U>
  bool operator!=(const InputAllocator<U>&) const noexcept {
    return false;
  }
};

}  // namespace p2p
}  // namespace dev
