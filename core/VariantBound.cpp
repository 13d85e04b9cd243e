#include "core/VariantBound.h"

#include <cstring>

#include "crypto/sha256.h"

namespace dev {
namespace core {

namespace {

// Keeps a map and its insertion order within kRemembered entries.
template <class Map>
void forgetOldest(Map& map, std::deque<utils::h256>& order) {
  while (order.size() > VariantBound::kRemembered) {
    map.erase(order.front());
    order.pop_front();
  }
}

}  // namespace

const VariantBound::Variant* VariantBound::variant(const utils::h256& hash) const {
  const auto it = variants.find(hash);
  return it == variants.end() ? nullptr : &it->second;
}

void VariantBound::remember(const utils::h256& hash, Variant variant) {
  if (!variants.emplace(hash, std::move(variant)).second) return;
  variantOrder.push_back(hash);
  forgetOldest(variants, variantOrder);
}

bool VariantBound::charge(const utils::bytes<64>& key, uint64_t height) {
  unsigned char text[64 + 8];
  std::memcpy(text, key.data(), 64);
  for (int i = 0; i < 8; ++i) text[64 + i] = static_cast<unsigned char>(height >> (8 * i));
  const utils::h256 id = crypto::sha256(text, sizeof text);
  const auto [it, fresh] = charges.emplace(id, 0);
  if (it->second >= kPullsPerChild) return false;
  ++it->second;
  if (fresh) {
    chargeOrder.push_back(id);
    forgetOldest(charges, chargeOrder);
  }
  return true;
}

void VariantBound::stored(const utils::h256& hash) {
  // The hash stays in the wanted set until it ages out: a stored block is
  // answered as stored before the set is asked.
  variants.erase(hash);
}

}  // namespace core
}  // namespace dev
