// SKey: the secp256k1 implementation of KeyFace (the only one).
//
// Holds a libsecp256k1 context of its own (no special capabilities,
// randomised once at construction against side channels) and the library's
// parsed form of the public key, kept in step with publicKey. The library
// is used only through its public API: keys go in and out through
// secp256k1_ec_pubkey_parse / _serialize, so no input can reach the
// library's abort-on-illegal-argument path.
//
// Threads: as KeyFace. Setters run before the key is shared; the const
// operations then share the context read-only. verifyExternal uses a
// context per call. Neither copyable nor movable.
#pragma once

#include <secp256k1.h>

#include "crypto/KeyFace.h"

namespace dev {
namespace crypto {

class SKey : public KeyFace {
 public:
  // Both keys zero; throws std::bad_alloc if no context can be created.
  SKey();
  ~SKey() override;

  bool randomInit() override;
  void setPrivateKey(const utils::bytes<32>& key) override;
  void setPublicKey(const utils::bytes<64>& key) override;

  utils::bytes<64> sign(const utils::bytes<32>& digest) const override;
  bool verify(const utils::bytes<64>& signature, const utils::bytes<32>& digest) const override;
  bool verifyExternal(const utils::bytes<64>& signature, const utils::bytes<32>& digest,
                      const utils::bytes<64>& key) const override;

  using KeyFace::hash;
  utils::bytes<32> hash(const void* data, std::size_t length) const override;

  bool fileToPrivateKey(const boost::filesystem::path& file) override;

 private:
  // Derives the public key of privateKey into `out` and libPublicKey_;
  // false, both untouched, when privateKey is no valid secret key.
  bool derivePublicKey(utils::bytes<64>& out);

  secp256k1_context* context_;  // owned
  secp256k1_pubkey libPublicKey_{};
  bool hasLibPublicKey_ = false;  // publicKey parsed as a curve point
};

}  // namespace crypto
}  // namespace dev
