/*
 * Fills a borrowed key object during construction, either from the private key file or, when that
 * file is absent, with a key it then saves.
 */
#include "crypto/Keystore.h"

#include <utility>

#include <boost/filesystem/operations.hpp>

#include "crypto/SKey.h"

namespace dev {
namespace crypto {

KeyFace* newKey() {
  return new SKey;
}

Keystore::Keystore(KeyFace* key, boost::filesystem::path directory)
    : directory_(std::move(directory)), key_(key) {
  if (!directory_.empty()) saved_ = loadKey();
}

bool Keystore::loadKey() const {
  if (directory_.empty()) return false;
  const boost::filesystem::path file = directory_ / KeyFace::privateKeyFileName;
  // Only a missing file leads to generation; an existing but invalid one ends in the throw below,
  // so it is not overwritten.
  if (!boost::filesystem::exists(file)) {
    // SKey's randomInit keeps a valid private key already set, and that key is then saved.
    key_->randomInit();
    return key_->saveToFile(directory_);
  }
  if (!key_->fileToPrivateKey(file)) {
    TESS_THROW(InvalidKeyFile() << exception::errinfo_path(file.string())
                                << exception::errinfo_comment(
                                       "private key file holds no valid private key "
                                       "(64 hex digits, not zero, below the curve order); "
                                       "it is left untouched"));
  }
  return true;
}

}  // namespace crypto
}  // namespace dev
