// The room in a block this node proposes, shared by the proposal (which
// fills a block up to it) and the item pools (which refuse an item that
// could never fit it), so that the two never disagree. Pure functions,
// thread-safe.
#pragma once

#include <cstddef>

namespace dev {
namespace core {

class Blockheader;

// A peer frame holds at most 0xA00004 bytes, of which 4 are its head and 2
// its CR LF; 4096 bytes are left for the peer message around the block (its
// type, the sender's address text of under 200 bytes, the time to live, the
// field's head).
constexpr std::size_t kFrameLimit = 0xA00004;
constexpr std::size_t kFrameOverhead = 6;
constexpr std::size_t kMessageMargin = 4096;
// The largest encoded block this node proposes.
constexpr std::size_t kMaxProposedBlockBytes = kFrameLimit - kFrameOverhead - kMessageMargin;

// The sealed encoding of a block with that header and no items: what the
// proposal has left for items is kMaxProposedBlockBytes less this.
std::size_t emptyBlockBytes(const Blockheader& header);
// The sealed encoding of the largest block without items this node can
// propose: its header with height, index and timestamp at their widest.
std::size_t widestEmptyBlockBytes();
// Whether an item whose sealed encoding has `itemBytes` bytes fits, alone,
// into every block this node proposes: the widest empty block plus the
// item's entry (tag, length, encoding) stays within kMaxProposedBlockBytes.
bool fitsEmptyBlock(std::size_t itemBytes);
// The largest sealed item encoding for which fitsEmptyBlock holds.
std::size_t maxItemBytes();

}  // namespace core
}  // namespace dev
