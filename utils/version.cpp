#include "utils/version.h"

#include <sstream>

// The source commit, from a header the build rewrites when the commit changes.
#include "build_info.h"

namespace dev {
namespace utils {

std::string version;

void setVersion(const std::string& buildTime) {
  std::ostringstream text;
  text << "Tessivora Version: "
       << "0.0.1" << '\n'
       << "Build Time: " << buildTime << '\n'
       << "Build Type: "
       << "Release" << '\n'
       << "Git Branch: "
       << "dev" << '\n'
       << "Git Commit Hash: " << TESSIVORA_GIT_COMMIT << '\n'
       << "RPC: Supported" << '\n'
       << "Crypto Library: Secp256k1" << '\n'
       << "TESTS: Unsupported" << '\n'
       << "TOOL: Unsupported";
  version = text.str();
}

}  // namespace utils
}  // namespace dev
