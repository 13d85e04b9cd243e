/*
 * Writes the key pair as hex text files, the single-key writers doing the work for saveToFile.
 */
#include "crypto/KeyFace.h"

#include "utils/files.h"

namespace dev {
namespace crypto {

bool KeyFace::privateKeyToFile(const boost::filesystem::path& file) const {
  return utils::writeFile(file, privateKey.toString(false), true);
}

bool KeyFace::publicKeyToFile(const boost::filesystem::path& file) const {
  return utils::writeFile(file, publicKey.toString(false));
}

bool KeyFace::saveToFile(const boost::filesystem::path& directory) const {
  // The early return means a failed private key write leaves no new public key file behind.
  if (!privateKeyToFile(directory / privateKeyFileName)) return false;
  return publicKeyToFile(directory / publicKeyFileName);
}

}  // namespace crypto
}  // namespace dev
