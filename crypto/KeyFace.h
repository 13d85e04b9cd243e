// The node key: a secp256k1 key pair, the system's hash (SHA-256), compact
// 64-byte ECDSA signatures over 32-byte digests and the key files.
//
// Public keys are 64 bytes: X then Y, each 32 bytes least significant byte
// first (not SEC1). Signatures are r then s, big-endian, s in the lower half.
// After start-up a key object is only read: sign, verify, verifyExternal,
// hash and the accessors may be called from any thread at once.
// Neither copyable nor movable: it is shared by pointer for the process.
#pragma once

#include <cstddef>
#include <string>

#include <boost/filesystem/path.hpp>

#include "utils/bytes.h"

namespace dev {
namespace crypto {

class KeyFace {
 public:
  KeyFace() = default;
  KeyFace(const KeyFace&) = delete;
  KeyFace& operator=(const KeyFace&) = delete;
  virtual ~KeyFace() = default;

  // Draws a valid private key unless one is set, then derives the public
  // key; true when the public key was derived.
  virtual bool randomInit() = 0;
  // Sets the private key and derives the public key (zero when invalid).
  virtual void setPrivateKey(const utils::bytes<32>& key) = 0;
  // Sets the public key as given, without validation.
  virtual void setPublicKey(const utils::bytes<64>& key) = 0;

  const utils::bytes<32>& getPrivateKey() const { return privateKey; }
  const utils::bytes<64>& getPublicKey() const { return publicKey; }

  // Write one key file as bare lowercase hex; the result of writeFile.
  virtual bool privateKeyToFile(const boost::filesystem::path& file) const;
  virtual bool publicKeyToFile(const boost::filesystem::path& file) const;

  // Deterministic (RFC 6979) signature of the digest; zero on an invalid key.
  virtual utils::bytes<64> sign(const utils::bytes<32>& digest) const = 0;
  // Whether the signature is valid for the digest and the own public key.
  // Never throws, never aborts: malformed input gives false.
  virtual bool verify(const utils::bytes<64>& signature, const utils::bytes<32>& digest) const = 0;
  // The same against a given public key.
  virtual bool verifyExternal(const utils::bytes<64>& signature, const utils::bytes<32>& digest,
                              const utils::bytes<64>& key) const = 0;

  // SHA-256 of the text's bytes / of a byte range.
  utils::bytes<32> hash(const std::string& text) const { return hash(text.data(), text.size()); }
  virtual utils::bytes<32> hash(const void* data, std::size_t length) const = 0;

  // Writes "private_key.pem" (owner only) and then "public_key.pem" into the
  // directory; false when either write fails.
  virtual bool saveToFile(const boost::filesystem::path& directory) const;

 protected:
  utils::bytes<32> privateKey;
  utils::bytes<64> publicKey;
};

}  // namespace crypto
}  // namespace dev
