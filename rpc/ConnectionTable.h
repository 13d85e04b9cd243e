// The open connections of the JSON-RPC server (internal to RpcServer): their
// count, for the connection cap; which of them has waited longest for a
// complete request, to give way when the cap is reached; and their
// deadlines, which the server's periodic sweep enforces (one timer for all
// connections instead of one per read and write).
//
// A connection is waiting (for a request, or for the client to close after a
// final answer), busy (its request is being answered) or writing (its answer
// is on its way to the client). Waiting ones are kept in the order in which
// they began to wait, writing ones in the order in which they began to
// write, with the bytes of their answers. A closed connection is not
// counted against the cap (its descriptor is free), but its answer is until
// its session ends, later in the event loop, and drops it.
//
// Used only on the server's worker thread (and by the destructor of the
// io_context, after that thread has stopped). Neither copyable nor movable.
#pragma once

#include <chrono>
#include <cstddef>
#include <list>

#include "rpc/BurstLine.h"

namespace dev {
namespace rpc {

class HttpSession;

class ConnectionTable {
 private:
  struct Entry {
    HttpSession* session;
    std::list<Entry>* list;       // the one of the four below holding it
    std::size_t answerBytes = 0;  // while writing
    std::chrono::steady_clock::time_point writingSince;
  };

 public:
  using Handle = std::list<Entry>::iterator;

  ConnectionTable() = default;
  ConnectionTable(const ConnectionTable&) = delete;
  ConnectionTable& operator=(const ConnectionTable&) = delete;

  // Connections not yet closed.
  std::size_t size() const { return waiting.size() + busy.size() + writing.size(); }
  // Registers a session for its lifetime, waiting from now on; remove it
  // with the handle.
  Handle add(HttpSession* session);
  void remove(Handle handle);
  // The session begins to wait (after the others now waiting) or to be
  // busy. No effect once it is closed.
  void setWaiting(Handle handle);
  void setBusy(Handle handle);
  // The session begins to write an answer of `bytes` (after the others now
  // writing). No effect once it is closed.
  void setWriting(Handle handle, std::size_t bytes, std::chrono::steady_clock::time_point now);
  // The bytes of the answers that open connections are writing.
  std::size_t writingAnswerBytes() const { return writingBytes; }
  // The bytes of the answers of closed connections whose sessions have not
  // ended yet.
  std::size_t closingAnswerBytes() const { return closingBytes; }
  // The bytes of all answers held: writing and closing.
  std::size_t answerBytes() const { return writingBytes + closingBytes; }
  // Closes the connection that has been writing longest, when it began
  // before `before`; false when none did.
  bool closeLongestWriting(std::chrono::steady_clock::time_point before);
  // Closes the connection that has waited longest; false when none waits.
  // Its session ends later, through its aborted operation.
  bool closeLongestWaiting();
  // Closes every connection whose deadline has passed by `now`; likewise.
  void closeExpired(std::chrono::steady_clock::time_point now);
  // Answers refused for the answer budget: one WARNING line a burst.
  BurstLine refusals;
  // A session let go of its buffers (its answer, its request), of that
  // many bytes; the server gives memory back to the system once enough
  // was let go.
  void noteReleased(std::size_t bytes) { released += bytes; }
  // The bytes let go since the last clearReleased.
  std::size_t releasedBytes() const { return released; }
  void clearReleased() { released = 0; }
  // The bytes the sessions' buffers hold, closed ones included.
  std::size_t heldBytes() const;

 private:
  void moveTo(Handle handle, std::list<Entry>& list);
  void close(Handle handle);

  std::list<Entry> waiting;  // oldest first
  std::list<Entry> busy;
  std::list<Entry> writing;  // oldest first
  std::list<Entry> closed;
  std::size_t writingBytes = 0;  // the answers of `writing`
  std::size_t closingBytes = 0;  // the answers of `closed`
  std::size_t released = 0;
};

}  // namespace rpc
}  // namespace dev
