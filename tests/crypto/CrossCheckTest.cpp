/*
 * Checks the key code against a separate implementation run as a child process. A random key signs
 * a digest, the script receives the private key, public key, digest and signature as hex
 * arguments, and its printed lines come back as a map. The test then compares both directions: the
 * script's verdict on our signature, and our verdict on signatures the script made.
 */
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "crypto/Keystore.h"

namespace {

using dev::crypto::KeyFace;
using dev::utils::bytes;

// Runs the cross-check script under Debian's own interpreter (isolated from
// the environment and user site packages); the script's lines keyed by their
// first word, the rest of each line as its value.
std::map<std::string, std::string> runCrossCheck(const std::string& arguments, int& status) {
  // -B keeps the interpreter from writing bytecode files, and 2>&1 brings its error messages into
  // the text read below.
  const std::string command =
      std::string(CROSS_CHECK_PYTHON) + " -I -B " + CROSS_CHECK_SCRIPT + " " + arguments + " 2>&1";
  std::map<std::string, std::string> lines;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    status = -1;
    return lines;
  }
  std::string output;
  // A line longer than 511 characters arrives in pieces, which the appending joins again.
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  // pclose() waits for the script and returns its wait status, which is 0 only after a normal exit
  // with code 0.
  status = ::pclose(pipe);
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    lines[line.substr(0, space)] = line.substr(space + 1);
  }
  // A failed run keeps its whole text under "output", so that the test can print the reason.
  if (status != 0) lines["output"] = output;
  return lines;
}

TEST(CrossCheckTest, IndependentImplementationAgreesOnKeysAndSignatures) {
  std::unique_ptr<KeyFace> key(dev::crypto::newKey());
  ASSERT_TRUE(key->randomInit());
  const bytes<32> digest = key->hash(std::string("cross-check"));
  const bytes<64> signature = key->sign(digest);

  int status = 0;
  const auto lines = runCrossCheck(key->getPrivateKey().toString(false) + " " +
                                       key->getPublicKey().toString(false) + " " +
                                       digest.toString(false) + " " + signature.toString(false),
                                   status);
  // This must stop the test on failure, since the at() calls below throw for a missing line.
  ASSERT_EQ(status, 0) << "is python3-ecdsa installed (scripts/install-deps.sh)? "
                       << (lines.count("output") ? lines.at("output") : "");
  EXPECT_EQ(lines.at("pubkey-match"), "yes");
  EXPECT_EQ(lines.at("signature-valid"), "yes");
  // Both sides use RFC 6979 nonces with low s: the same signature.
  EXPECT_EQ(lines.at("low-s"), signature.toString(false));
  // For a valid pair (r, s), the pair with n - s fits the same message mathematically;
  // verification here must refuse that second form.
  const bytes<64> highS(lines.at("high-s"));
  EXPECT_FALSE(key->verifyExternal(highS, digest, key->getPublicKey()));

  std::istringstream other(lines.at("other-key"));
  std::string publicHex, digestHex, signatureHex;
  other >> publicHex >> digestHex >> signatureHex;
  EXPECT_TRUE(
      key->verifyExternal(bytes<64>(signatureHex), bytes<32>(digestHex), bytes<64>(publicHex)));
  // The same foreign signature with a different digest must fail, so the success above was not
  // blind acceptance.
  EXPECT_FALSE(key->verifyExternal(bytes<64>(signatureHex), digest, bytes<64>(publicHex)));
}

}  // namespace
