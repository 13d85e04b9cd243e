// The node key interface: a secp256k1 key pair, the system's hash (SHA-256),
// compact 64-byte ECDSA signatures over 32-byte digests and the key files.
//
// Public keys are 64 bytes: X then Y, each 32 bytes least significant byte
// first (not SEC1); this is the node id on the wire and in storage.
// Signatures are r then s, 32 bytes each, big-endian, s in the lower half of
// the group order; only such signatures verify. Private keys are 32-byte
// big-endian scalars. Both keys are zero while no key is set.
//
// A key object is made empty (newKey), given its key by the key store on the
// main thread at start-up and only read afterwards: sign, verify,
// verifyExternal, hash and the accessors may then be called from any thread
// at once. Neither copyable nor movable: it is shared by pointer.
//
// Failures: a signature, key or digest that does not verify gives false,
// never an exception; a key file that cannot be read or written gives false
// (with the file helpers' ERROR line); the key store throws InvalidKeyFile
// for a private key file that holds no valid key (Keystore.h). A library
// context that cannot be made throws std::bad_alloc, and a digest the
// library cannot compute is a failed CHECK (sha256.h): both are internal
// faults, not inputs.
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
  // Sets the public key as given, without validation; the private key stays.
  virtual void setPublicKey(const utils::bytes<64>& key) = 0;

  virtual const utils::bytes<32>& getPrivateKey() const { return privateKey; }
  virtual const utils::bytes<64>& getPublicKey() const { return publicKey; }

  // Write one key file as bare lowercase hex (the private one owner-only);
  // the result of writeFile.
  virtual bool privateKeyToFile(const boost::filesystem::path& file) const;
  virtual bool publicKeyToFile(const boost::filesystem::path& file) const;

  // Deterministic (RFC 6979) signature of the digest; zero on an invalid key.
  virtual utils::bytes<64> sign(const utils::bytes<32>& digest) const = 0;
  // Whether the signature is valid for the digest and the own public key.
  // Never throws, never aborts: malformed input gives false.
  virtual bool verify(const utils::bytes<64>& signature, const utils::bytes<32>& digest) const = 0;
  // The same against a given public key; any 64 bytes may be given.
  virtual bool verifyExternal(const utils::bytes<64>& signature, const utils::bytes<32>& digest,
                              const utils::bytes<64>& key) const = 0;

  // SHA-256 of the text's bytes / of a byte range.
  virtual utils::bytes<32> hash(const std::string& text) const {
    return hash(text.data(), text.size());
  }
  virtual utils::bytes<32> hash(const void* data, std::size_t length) const = 0;

  // The key files' names inside a keystore directory.
  static constexpr char privateKeyFileName[] = "private_key.pem";
  static constexpr char publicKeyFileName[] = "public_key.pem";

  // Writes "private_key.pem" (owner only) and then, only when that worked,
  // "public_key.pem" into the directory; false when either write fails.
  virtual bool saveToFile(const boost::filesystem::path& directory) const;
  // Loads the private key from a private key file (64 hex digits, optional
  // "0x", optional trailing newline) and derives the public key. False, with
  // the key object unchanged, when the file is missing, unreadable, empty,
  // malformed or holds no valid secret key (zero, or not below the order).
  virtual bool fileToPrivateKey(const boost::filesystem::path& file) = 0;

 protected:
  utils::bytes<32> privateKey;
  utils::bytes<64> publicKey;
};

}  // namespace crypto
}  // namespace dev
