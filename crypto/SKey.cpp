#include "crypto/SKey.h"

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <optional>

#include "crypto/sha256.h"
#include "utils/Rando.h"
#include "utils/files.h"

namespace dev {
namespace crypto {

namespace {

using utils::bytes;

// One coordinate of a curve point in bytes.
constexpr std::size_t kCoordinate = 32;
// SEC1 uncompressed point: the tag 0x04, then X and Y big-endian.
constexpr std::size_t kUncompressedSize = 1 + 2 * kCoordinate;
constexpr unsigned char kUncompressedTag = 0x04;
// Hex digits of a private key in its key file.
constexpr std::size_t kPrivateKeyDigits = 64;

// The node-id form (each coordinate least significant byte first) of a
// library public key.
bytes<64> toNodeForm(const secp256k1_context* context, const secp256k1_pubkey& key) {
  std::array<unsigned char, kUncompressedSize> sec1{};
  std::size_t length = sec1.size();
  secp256k1_ec_pubkey_serialize(context, sec1.data(), &length, &key, SECP256K1_EC_UNCOMPRESSED);
  bytes<64> out;
  std::reverse_copy(sec1.begin() + 1, sec1.begin() + 1 + kCoordinate, out.data());
  std::reverse_copy(sec1.begin() + 1 + kCoordinate, sec1.end(), out.data() + kCoordinate);
  return out;
}

// The library public key of 64 node-id-form bytes; false when they are not
// a point of the curve.
bool fromNodeForm(const secp256k1_context* context, const bytes<64>& key, secp256k1_pubkey& out) {
  std::array<unsigned char, kUncompressedSize> sec1{};
  sec1[0] = kUncompressedTag;
  std::reverse_copy(key.data(), key.data() + kCoordinate, sec1.begin() + 1);
  std::reverse_copy(key.data() + kCoordinate, key.data() + 2 * kCoordinate,
                    sec1.begin() + 1 + kCoordinate);
  return secp256k1_ec_pubkey_parse(context, &out, sec1.data(), sec1.size()) == 1;
}

// Parsing and verifying use neither secrets nor tables of a context: the
// library's read-only static context serves all threads at once, with no
// context made and checked per call. Its self-test runs before first use.
const secp256k1_context* sharedVerifyContext() {
  static const secp256k1_context* const context = [] {
    secp256k1_selftest();
    return secp256k1_context_static;
  }();
  return context;
}

bool verifyWith(const secp256k1_context* context, const bytes<64>& signature,
                const bytes<32>& digest, const secp256k1_pubkey& key) {
  secp256k1_ecdsa_signature parsed;
  // Fails for r or s at or above the group order.
  if (secp256k1_ecdsa_signature_parse_compact(context, &parsed, signature.data()) != 1)
    return false;
  // Refuses s in the upper half of the order.
  return secp256k1_ecdsa_verify(context, &parsed, digest.data(), &key) == 1;
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The private key of a key file's text: one optional "0x" (either case),
// exactly 64 hex digits of either case, one optional trailing newline.
std::optional<bytes<32>> parsePrivateKeyText(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.erase(0, 2);
  if (text.size() != kPrivateKeyDigits || !std::all_of(text.begin(), text.end(), isHexDigit))
    return std::nullopt;
  return bytes<32>(text);
}

}  // namespace

SKey::SKey() : context_(secp256k1_context_create(SECP256K1_CONTEXT_NONE)) {
  if (context_ == nullptr) throw std::bad_alloc();
  // Blinds the context's signing and derivation against timing and power
  // side channels; it changes no result.
  bytes<32> seed;
  utils::Rando::fill_random(seed.data(), seed.size);
  if (secp256k1_context_randomize(context_, seed.data()) != 1) {
    secp256k1_context_destroy(context_);
    throw std::bad_alloc();
  }
}

SKey::~SKey() {
  secp256k1_context_destroy(context_);
}

bool SKey::derivePublicKey(bytes<64>& out) {
  secp256k1_pubkey derived;
  if (secp256k1_ec_pubkey_create(context_, &derived, privateKey.data()) != 1) return false;
  libPublicKey_ = derived;
  hasLibPublicKey_ = true;
  out = toNodeForm(context_, derived);
  return true;
}

bool SKey::randomInit() {
  while (secp256k1_ec_seckey_verify(context_, privateKey.data()) != 1)
    utils::Rando::fill_random(privateKey.data(), privateKey.size);
  return derivePublicKey(publicKey);
}

void SKey::setPrivateKey(const bytes<32>& key) {
  privateKey = key;
  if (!derivePublicKey(publicKey)) {
    publicKey = bytes<64>();
    hasLibPublicKey_ = false;
  }
}

void SKey::setPublicKey(const bytes<64>& key) {
  publicKey = key;
  hasLibPublicKey_ = fromNodeForm(context_, key, libPublicKey_);
}

bytes<64> SKey::sign(const bytes<32>& digest) const {
  secp256k1_ecdsa_signature signature;
  bytes<64> out;
  if (secp256k1_ecdsa_sign(context_, &signature, digest.data(), privateKey.data(),
                           secp256k1_nonce_function_rfc6979, nullptr) != 1)
    return out;
  secp256k1_ecdsa_signature_serialize_compact(context_, out.data(), &signature);
  return out;
}

bool SKey::verify(const bytes<64>& signature, const bytes<32>& digest) const {
  return hasLibPublicKey_ && verifyWith(context_, signature, digest, libPublicKey_);
}

bool SKey::verifyExternal(const bytes<64>& signature, const bytes<32>& digest,
                          const bytes<64>& key) const {
  const secp256k1_context* const context = sharedVerifyContext();
  secp256k1_pubkey parsed;
  return fromNodeForm(context, key, parsed) && verifyWith(context, signature, digest, parsed);
}

bytes<32> SKey::hash(const void* data, std::size_t length) const {
  return sha256(data, length);
}

bool SKey::fileToPrivateKey(const boost::filesystem::path& file) {
  const std::optional<bytes<32>> key = parsePrivateKeyText(utils::readFile(file));
  if (!key || secp256k1_ec_seckey_verify(context_, key->data()) != 1) return false;
  setPrivateKey(*key);
  return true;
}

}  // namespace crypto
}  // namespace dev
