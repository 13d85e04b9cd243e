#include "crypto/sha256.h"

#include <glog/logging.h>
#include <openssl/evp.h>

namespace dev {
namespace crypto {

namespace {
// The digest implementation fetched once: passing EVP_sha256() would repeat
// the provider lookup on every call, which dominates the cost of short inputs.
const EVP_MD* sha256Method() {
  static const EVP_MD* const method = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched != nullptr ? fetched : EVP_sha256();
  }();
  return method;
}
}  // namespace

utils::bytes<32> sha256(const void* data, std::size_t length) {
  static const unsigned char kEmpty = 0;
  utils::bytes<32> digest;
  unsigned int digestLength = 0;
  const int ok = EVP_Digest(data != nullptr ? data : &kEmpty, length, digest.data(), &digestLength,
                            sha256Method(), nullptr);
  // With the method fetched above, the one-shot digest fails only when the
  // library cannot allocate its context: an internal fault, not an input
  // the caller could avoid, and every caller needs a digest.
  CHECK(ok == 1 && digestLength == utils::bytes<32>::size) << "SHA-256 digest failed";
  return digest;
}

}  // namespace crypto
}  // namespace dev
