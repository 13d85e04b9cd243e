// How many connections the JSON-RPC server holds open at once.
//
// Sockets, database files and pipes all share the process's descriptor limit,
// so HTTP clients may take only what the peers, the databases and the rest of
// the node leave over. RpcServer asks once, when it is built. Pure apart
// from reading the limit; callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dev {
namespace rpc {

// The cap for a process allowed `descriptorLimit` open descriptors: what the
// node's other users leave over, kept between a small floor (so JSON-RPC
// still answers on a starved process) and a ceiling (memory).
std::size_t connectionCapFor(std::uint64_t descriptorLimit);

// The cap for this process's soft RLIMIT_NOFILE; a limit that cannot be read
// counts as the common default of 1024.
std::size_t connectionCap();

}  // namespace rpc
}  // namespace dev
