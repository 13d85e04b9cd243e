// The node's version text: nine "label: value" lines joined by '\n' (the
// last without one). "version" on the command line prints it and the RPC
// method kyt_version returns it split into members, so every line keeps the
// form label, ':', a space, value.
//
// `version` is written once by setVersion on the main thread during start-up,
// before any other thread exists, and only read afterwards.
#pragma once

#include <string>

namespace dev {
namespace utils {

// The version text; empty until setVersion runs.
extern std::string version;

// Builds the version text into `version`. The build time, build type, branch
// and commit hash come from the build ("unknown" when the build gives none).
void setVersion();

}  // namespace utils
}  // namespace dev
