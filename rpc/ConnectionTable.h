// The open connections of the JSON-RPC server (internal to RpcServer): their
// count, for the connection limit, and their deadlines, which the server's
// periodic sweep enforces (one timer for all connections instead of one per
// read and write).
//
// Used only on the server's worker thread (and by the destructor of the
// io_context, after that thread has stopped). Neither copyable nor movable.
#pragma once

#include <chrono>
#include <cstddef>
#include <list>

namespace dev {
namespace rpc {

class HttpSession;

class ConnectionTable {
 public:
  using Handle = std::list<HttpSession*>::iterator;

  ConnectionTable() = default;
  ConnectionTable(const ConnectionTable&) = delete;
  ConnectionTable& operator=(const ConnectionTable&) = delete;

  std::size_t size() const { return sessions.size(); }
  // Registers a session for its lifetime; remove it with the handle.
  Handle add(HttpSession* session);
  void remove(Handle handle);
  // Closes every session whose deadline has passed by `now`. The sessions
  // end through their aborted operations, never inside this call.
  void closeExpired(std::chrono::steady_clock::time_point now);

 private:
  std::list<HttpSession*> sessions;
};

}  // namespace rpc
}  // namespace dev
