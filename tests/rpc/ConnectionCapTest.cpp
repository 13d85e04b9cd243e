// The JSON-RPC connection cap leaves the process's descriptors to the peers
// and the databases first.
#include <cstdint>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "db/LevelDB.h"
#include "rpc/connectionCap.h"

namespace dev {
namespace rpc {
namespace {

// What the rest of the node may hold open at once: its LevelDB databases'
// table caches, 22 admitted peer sessions and handshakes and 11 dials.
std::uint64_t nodeNeeds(std::uint64_t limit) {
  return db::LevelDB::kDatabasesPerNode *
             static_cast<std::uint64_t>(db::LevelDB::tableFilesFor(limit)) +
         22 + 11;
}

TEST(ConnectionCapTest, LeavesTheDescriptorsTheNodeNeeds) {
  for (const std::uint64_t limit : {1024u, 2048u, 4096u, 65536u}) {
    const std::size_t cap = connectionCapFor(limit);
    EXPECT_LE(cap + nodeNeeds(limit), limit) << limit;
    EXPECT_GE(cap, 256u) << limit;  // still plenty for JSON-RPC clients
  }
}

TEST(ConnectionCapTest, StaysWithinItsBoundsAtExtremeLimits) {
  // A starved process still answers a few clients; a generous one is bound
  // by memory instead, as before.
  EXPECT_GT(connectionCapFor(0), 0u);
  EXPECT_EQ(connectionCapFor(100), connectionCapFor(0));
  EXPECT_EQ(connectionCapFor(RLIM_INFINITY), 1024u);
  EXPECT_EQ(connectionCapFor(1u << 20), 1024u);
}

}  // namespace
}  // namespace rpc
}  // namespace dev
