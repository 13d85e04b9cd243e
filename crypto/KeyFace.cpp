#include "crypto/KeyFace.h"

#include "utils/files.h"

namespace dev {
namespace crypto {

namespace {
// Names of the key files inside the keystore directory.
const char kPrivateKeyFile[] = "private_key.pem";
const char kPublicKeyFile[] = "public_key.pem";
}  // namespace

bool KeyFace::privateKeyToFile(const boost::filesystem::path& file) const {
  return utils::writeFile(file, privateKey.toString(false), true);
}

bool KeyFace::publicKeyToFile(const boost::filesystem::path& file) const {
  return utils::writeFile(file, publicKey.toString(false));
}

bool KeyFace::saveToFile(const boost::filesystem::path& directory) const {
  if (!privateKeyToFile(directory / kPrivateKeyFile)) return false;
  return publicKeyToFile(directory / kPublicKeyFile);
}

}  // namespace crypto
}  // namespace dev
