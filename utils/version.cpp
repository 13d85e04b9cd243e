#include "utils/version.h"

#include <sstream>

// The build time and the source commit come from the header the build
// regenerates at every build.
#include "build_info.h"

namespace dev {
namespace utils {

std::string version;

void setVersion() {
  std::ostringstream text;
  text << "Tessivora Version: "
       << "0.0.1" << '\n'
       << "Build Time: " << TESSIVORA_BUILD_TIME << '\n'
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
