// The open connections of the JSON-RPC server (internal to RpcServer): their
// count, for the connection cap; which of them has waited longest for a
// complete request, to give way when the cap is reached; and their
// deadlines, which the server's periodic sweep enforces (one timer for all
// connections instead of one per read and write).
//
// A connection is waiting (for a request, or for the client to close after a
// final answer) or busy (its request is being answered). Waiting ones are
// kept in the order in which they began to wait. A closed connection no
// longer counts: its descriptor is free although its session ends later.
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
 private:
  struct Entry {
    HttpSession* session;
    std::list<Entry>* list;  // the one of the three below holding it
  };

 public:
  using Handle = std::list<Entry>::iterator;

  ConnectionTable() = default;
  ConnectionTable(const ConnectionTable&) = delete;
  ConnectionTable& operator=(const ConnectionTable&) = delete;

  // Connections not yet closed.
  std::size_t size() const { return waiting.size() + busy.size(); }
  // Registers a session for its lifetime, waiting from now on; remove it
  // with the handle.
  Handle add(HttpSession* session);
  void remove(Handle handle);
  // The session begins to wait (after the others now waiting) or to be
  // busy. No effect once it is closed.
  void setWaiting(Handle handle);
  void setBusy(Handle handle);
  // Closes the connection that has waited longest; false when none waits.
  // Its session ends later, through its aborted operation.
  bool closeLongestWaiting();
  // Closes every connection whose deadline has passed by `now`; likewise.
  void closeExpired(std::chrono::steady_clock::time_point now);
  // The bytes the sessions' buffers hold, closed ones included.
  std::size_t heldBytes() const;

 private:
  void moveTo(Handle handle, std::list<Entry>& list);
  void close(Handle handle);

  std::list<Entry> waiting;  // oldest first
  std::list<Entry> busy;
  std::list<Entry> closed;
};

}  // namespace rpc
}  // namespace dev
