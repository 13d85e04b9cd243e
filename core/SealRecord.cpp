/*
 * Checks a seal from cheap to dear: shape, recomputed hash, lookup of the 160-byte entry, and the
 * signature last.
 */
#include "core/SealRecord.h"

#include <cstring>

namespace dev {
namespace core {

SealRecord::SealRecord(std::size_t capacity) : seals(capacity) {}

SealRecord::Entry SealRecord::entryOf(const BlockbodyMeta& item, const utils::bytes<32>& hash) {
  Entry entry;
  std::memcpy(entry.data(), hash.data(), 32);
  std::memcpy(entry.data() + 32, item.getPublicKey().data(), 64);
  std::memcpy(entry.data() + 96, item.getSignature().data(), 64);
  return entry;
}

bool SealRecord::verify(const BlockbodyMeta& item, const crypto::KeyFace* key) {
  if (!item.wellFormed()) return false;
  const utils::bytes<32> hash = item.calculateHash(key);
  if (hash != item.getHash()) return false;
  const Entry entry = entryOf(item, hash);
  if (seals.contains(entry)) return true;
  if (!key->verifyExternal(item.getSignature(), hash, item.getPublicKey())) return false;
  // Reached only after the signature verified, so a failed seal leaves no entry. Two threads that
  // both miss the same entry both check the signature.
  seals.insert(entry);
  return true;
}

}  // namespace core
}  // namespace dev
