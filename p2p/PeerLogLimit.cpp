/*
 * Passes incidents to a shared limit under the handle's source, so copies draw on one allowance.
 */
#include "p2p/PeerLogLimit.h"

#include <utility>

namespace dev {
namespace p2p {

PeerLogLimit::PeerLogLimit()
    : shared(std::make_shared<utils::LogLimit>("peer input")), sourceAddress("this peer") {}

PeerLogLimit::PeerLogLimit(std::shared_ptr<utils::LogLimit> shared, std::string source)
    : shared(std::move(shared)), sourceAddress(std::move(source)) {}

bool PeerLogLimit::allow(Clock::time_point now) const {
  // Const covers the pointer, not the limit it shares.
  return shared->allow(sourceAddress, now);
}

}  // namespace p2p
}  // namespace dev
