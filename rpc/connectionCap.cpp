#include "rpc/connectionCap.h"

#include <algorithm>

#include <sys/resource.h>

#include "db/LevelDB.h"

namespace dev {
namespace rpc {

namespace {

// The peer layer: the host admits sessions and handshakes up to its maxPeers
// times acceptFactor (22) and dials up to maxPeers (11) more, next to its TCP
// listener and UDP socket; 64 leaves room for short overlaps of closing and
// new sockets.
constexpr std::uint64_t kPeerDescriptors = 64;
// Storage: the node's LevelDB databases keep up to their table cache open
// each (its max_open_files, which covers its log and manifest too).
std::uint64_t databaseDescriptors(std::uint64_t descriptorLimit) {
  return db::LevelDB::kDatabasesPerNode *
         static_cast<std::uint64_t>(db::LevelDB::tableFilesFor(descriptorLimit));
}
// Everything else: standard streams, the event descriptors of each
// io_context (epoll, eventfd, timerfd), the listening socket, key store,
// genesis and log files, and pipes.
constexpr std::uint64_t kOtherDescriptors = 64;
// Fewer than this would leave JSON-RPC unusable; a process that starved
// lets these few compete with the reserve above.
constexpr std::size_t kMinConnections = 16;
// Memory, not descriptors, bounds the rest: a connection may hold a whole
// request body (up to 1 MiB) while reading it, so 1024 connections hold at
// most about 1 GiB of requests; the answers on their way are bounded apart,
// in all (HttpSettings::answerBudget).
constexpr std::size_t kMaxConnections = 1024;
// When the limit cannot be read: the usual soft limit.
constexpr std::uint64_t kDefaultDescriptorLimit = 1024;

}  // namespace

std::size_t connectionCapFor(std::uint64_t descriptorLimit) {
  const std::uint64_t reserve =
      kPeerDescriptors + databaseDescriptors(descriptorLimit) + kOtherDescriptors;
  const std::uint64_t left = descriptorLimit > reserve ? descriptorLimit - reserve : 0;
  return static_cast<std::size_t>(
      std::clamp<std::uint64_t>(left, kMinConnections, kMaxConnections));
}

std::size_t connectionCap() {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0) return connectionCapFor(kDefaultDescriptorLimit);
  // RLIM_INFINITY is the largest value and ends at the ceiling.
  return connectionCapFor(files.rlim_cur);
}

}  // namespace rpc
}  // namespace dev
