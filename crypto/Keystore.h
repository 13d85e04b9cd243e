// The key store: gives the node's key object its key from the keystore
// directory, or on the first start generates one and saves the key files
// ("private_key.pem", owner only, and "public_key.pem") there.
//
// Built once per run on the main thread: by the client's constructor for the
// node, or by the vote-generation mode. It uses the key object but does not
// own it. Copyable; copies refer to the same key object.
#pragma once

#include <boost/filesystem/path.hpp>

#include "crypto/KeyFace.h"
#include "exception/Exception.h"

namespace dev {
namespace crypto {

// An existing private key file that holds no valid private key (empty,
// malformed, zero or out of range). Carries tag_path and tag_comment; the
// node must not start with such a file, and the file is left untouched.
class InvalidKeyFile : public virtual exception::Exception {};

// A new SKey with both keys zero and a fresh library context; owned by the
// caller, who keeps it for the whole process.
KeyFace* newKey();

class Keystore {
 public:
  // Stores both; when the directory path is not empty, loads the key at once
  // (see loadKey, whose exceptions escape).
  Keystore(KeyFace* key, boost::filesystem::path directory);

  // With an existing "private_key.pem": loads it, or throws InvalidKeyFile
  // when it holds no valid key. Without one: generates a key and saves both
  // files; when saving fails ("Unable to open file: ..." is logged) the key
  // lives in memory only. True when the key is in the key files afterwards;
  // false for an empty directory path or a failed save. A file-system error
  // while testing for the file escapes as the library's error.
  bool loadKey() const;
  // What the constructor's loadKey returned (false for an empty path).
  bool saved() const { return saved_; }

 private:
  boost::filesystem::path directory_;
  KeyFace* key_;  // not owned
  bool saved_ = false;
};

}  // namespace crypto
}  // namespace dev
