// SealRecord: the item seals (transactions, votes, punishments) this node
// has verified, so that an item is verified once: when it is pooled, or in
// the first block that carries it, and not again in a later block.
//
// An entry is what one check covers: the item's hash recomputed from its
// content, its public key and its signature. An item counts as verified
// only when all three equal an entry's, so a changed content, key or
// signature is checked again; the record never lets an unverified seal
// through. It is bounded: the oldest entry is forgotten first, and an item
// whose entry was forgotten is simply verified again.
//
// The blockchain facade owns one record; its pools verify added items
// through it and block acceptance verifies carried items through it.
//
// Threads: any thread may call verify at once; the record's mutex is held
// only for one lookup or insertion (never during a signature check) and no
// other lock is taken under it. Neither copyable nor movable.
#pragma once

#include <cstddef>

#include "core/BlockbodyMeta.h"
#include "crypto/KeyFace.h"
#include "utils/RecentSet.h"

namespace dev {
namespace core {

// 65,536 seals (about 23 MB): 16 s of transactions at 4,000 a second, or
// eight full blocks of 8,192, far longer than an item waits in a pool
// between arriving and being carried under a steady load.
constexpr std::size_t kSealRecordCapacity = 1u << 16;

class SealRecord {
 public:
  explicit SealRecord(std::size_t capacity = kSealRecordCapacity);
  SealRecord(const SealRecord&) = delete;
  SealRecord& operator=(const SealRecord&) = delete;

  // The item's verifySeal with `key` (false for a malformed item, a hash
  // that differs from the recomputed one, or a signature that does not
  // verify), without the signature check when its entry is held; a seal
  // that verified is entered. Logs nothing.
  bool verify(const BlockbodyMeta& item, const crypto::KeyFace* key);
  // The number of entries.
  std::size_t size() const { return seals.size(); }

 private:
  using Entry = utils::RecentSet<32 + 64 + 64>::Key;

  // Recomputed hash, public key, signature; the hash first for the buckets.
  static Entry entryOf(const BlockbodyMeta& item, const utils::bytes<32>& hash);

  utils::RecentSet<32 + 64 + 64> seals;
};

}  // namespace core
}  // namespace dev
