// A key that counts the signature checks and hashes made through it and
// passes every call to a real key: tests see how much work a seal check or
// a block acceptance did, and where it stopped, not only its answer.
// Counts are atomic: seal checks may run on helper threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

#include "crypto/KeyFace.h"

namespace dev {
namespace test {

class CountingKey : public crypto::KeyFace {
 public:
  using bytes32 = utils::bytes<32>;
  using bytes64 = utils::bytes<64>;

  explicit CountingKey(std::shared_ptr<crypto::KeyFace> real) : inner(std::move(real)) {}
  bool randomInit() override { return inner->randomInit(); }
  void setPrivateKey(const bytes32& key) override { inner->setPrivateKey(key); }
  void setPublicKey(const bytes64& key) override { inner->setPublicKey(key); }
  const bytes32& getPrivateKey() const override { return inner->getPrivateKey(); }
  const bytes64& getPublicKey() const override { return inner->getPublicKey(); }
  bytes64 sign(const bytes32& digest) const override { return inner->sign(digest); }
  bool verify(const bytes64& signature, const bytes32& digest) const override {
    return inner->verify(signature, digest);
  }
  bool verifyExternal(const bytes64& signature, const bytes32& digest,
                      const bytes64& key) const override {
    ++verifications;
    return inner->verifyExternal(signature, digest, key);
  }
  using KeyFace::hash;
  bytes32 hash(const void* data, std::size_t length) const override {
    ++hashes;
    return inner->hash(data, length);
  }
  bool fileToPrivateKey(const boost::filesystem::path& file) override {
    return inner->fileToPrivateKey(file);
  }

  // Both counts back to zero.
  void reset() {
    verifications = 0;
    hashes = 0;
  }

  mutable std::atomic<int> verifications{0};
  mutable std::atomic<int> hashes{0};

 private:
  std::shared_ptr<crypto::KeyFace> inner;
};

}  // namespace test
}  // namespace dev
