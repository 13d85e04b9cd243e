/*
 * Scans the buckets from 0 upwards, first for a session to drop, then for a bucket to dial, and
 * packs the pair into one integer.
 */
#include "p2p/ConnectChoice.h"

namespace dev {
namespace p2p {

ConnectChoice chooseConnectChange(const std::array<int, connectBuckets>& counts,
                                  const std::array<int, connectBuckets>& wanted, bool full,
                                  const std::function<bool(int)>& dialable,
                                  const std::function<bool(int)>& droppable) {
  ConnectChoice choice;
  for (int k = 0; full && k < connectBuckets; ++k) {
    // The count is compared first, so droppable is asked only about buckets above their share.
    if (counts[k] > wanted[k] && droppable(k)) {
      choice.drop = k;
      break;
    }
  }
  // A full node that can drop nothing must not dial either.
  if (full && choice.drop == -1) return choice;
  for (int k = 0; k < connectBuckets; ++k) {
    if (counts[k] < wanted[k] && dialable(k)) {
      choice.connect = k;
      break;
    }
  }
  return choice;
}

int64_t packConnectChoice(const ConnectChoice& choice) {
  // Going through uint32_t stops -1 from sign-extending over the other half: connect 3, drop -1
  // packs as 0x00000003ffffffff.
  const uint64_t high = static_cast<uint32_t>(choice.connect);
  const uint64_t low = static_cast<uint32_t>(choice.drop);
  return static_cast<int64_t>((high << 32) | low);
}

ConnectChoice unpackConnectChoice(int64_t packed) {
  const uint64_t bits = static_cast<uint64_t>(packed);
  ConnectChoice choice;
  choice.connect = static_cast<int32_t>(static_cast<uint32_t>(bits >> 32));
  choice.drop = static_cast<int32_t>(static_cast<uint32_t>(bits & 0xffffffffu));
  return choice;
}

}  // namespace p2p
}  // namespace dev
