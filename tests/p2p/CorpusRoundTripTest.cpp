// The fuzz target's property over its seed corpus, in every build: every
// seed that a class reads writes back exactly its own bytes; the seeds a
// node wrote are read.
#include <fstream>
#include <iterator>
#include <string>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "fuzz/peerMessageRoundTrip.h"
#include "p2p/receivedMessage.h"

namespace dev {
namespace p2p {
namespace {

std::string contentOf(const boost::filesystem::path& path) {
  std::ifstream in(path.string(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(CorpusRoundTrip, EveryMessageANodeWroteReadsBackExactly) {
  int read = 0;
  for (const auto& entry : boost::filesystem::directory_iterator(PEER_MESSAGE_CORPUS)) {
    const std::string bytes = contentOf(entry.path());
    SCOPED_TRACE(entry.path().filename().string());
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    // A seed is a payload, or a frame body (payload and CR LF).
    int accepted = 0;
    for (const int n : {framePayloadLength(bytes.size()), static_cast<int>(bytes.size())}) {
      if (n < 0) continue;
      const char* failed = roundtrip::everyKindReadsBackExactly(data, n, accepted);
      EXPECT_EQ(failed, nullptr) << failed;
    }
    if (accepted > 0) ++read;
  }
  EXPECT_GT(read, 0);
}

}  // namespace
}  // namespace p2p
}  // namespace dev
