#include "core/blockSpace.h"

#include <limits>
#include <string>

#include "core/Blockheader.h"
#include "core/protoWire.h"
#include "utils/bytes.h"

namespace dev {
namespace core {

namespace {

// The proposal's extra data: 256 random bits as 64 hex digits.
constexpr std::size_t kProposalExtraDataBytes = 64;
// A varint of 64 bits takes at most this many bytes.
constexpr std::size_t kMaxVarintBytes = 10;

std::size_t measureWidestEmptyBlock() {
  constexpr uint64_t widest = std::numeric_limits<uint64_t>::max();
  Blockheader header(widest, widest, utils::bytes<64>());
  header.setTimestamp(widest);
  header.setExtraData(std::string(kProposalExtraDataBytes, '0'));
  return emptyBlockBytes(header);
}

}  // namespace

// A block's encoding is its header's entry followed by the item entries;
// empty lists add nothing.
std::size_t emptyBlockBytes(const Blockheader& header) {
  return wire::messageFieldSize(header.encodedSize(true));
}

std::size_t widestEmptyBlockBytes() {
  static const std::size_t bytes = measureWidestEmptyBlock();
  return bytes;
}

bool fitsEmptyBlock(std::size_t itemBytes) {
  return itemBytes <= kMaxProposedBlockBytes &&
         widestEmptyBlockBytes() + wire::messageFieldSize(itemBytes) <= kMaxProposedBlockBytes;
}

std::size_t maxItemBytes() {
  static const std::size_t bytes = [] {
    std::size_t size = kMaxProposedBlockBytes - widestEmptyBlockBytes() - 1 - kMaxVarintBytes;
    while (fitsEmptyBlock(size + 1)) ++size;
    return size;
  }();
  return bytes;
}

}  // namespace core
}  // namespace dev
