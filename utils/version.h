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

// Builds the version text into `version`, with `buildTime` on its "Build
// Time" line (the executable passes buildTime()). The commit hash comes from
// the build.
void setVersion(const std::string& buildTime = "unknown");

// The time the executable was built ("YYYY-MM-DD HH:MM:SS UTC"). Defined only
// in the executable, by a source the build rewrites every time, so that a
// new build time relinks the executable and nothing else.
const char* buildTime();

}  // namespace utils
}  // namespace dev
