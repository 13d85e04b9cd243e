/*
 * Tracks connections by moving their entries between four lists. Moves go through moveTo, which
 * keeps writingBytes and closingBytes equal to the sums of answerBytes in writing and closed.
 * Entries join at the back, so the front is the oldest and no search is needed. Closing shuts the
 * socket but leaves the entry in closed until remove.
 */
#include "rpc/ConnectionTable.h"

#include "rpc/HttpSession.h"

namespace dev {
namespace rpc {

ConnectionTable::Handle ConnectionTable::add(HttpSession* session) {
  return waiting.insert(waiting.end(), Entry{session, &waiting, 0, {}});
}

void ConnectionTable::remove(Handle handle) {
  if (handle->list == &writing) writingBytes -= handle->answerBytes;
  if (handle->list == &closed) closingBytes -= handle->answerBytes;
  handle->list->erase(handle);
}

// An answer leaves the count when its connection moves on from writing,
// but a closed connection's is kept, counted as closing, until it ends.
void ConnectionTable::moveTo(Handle handle, std::list<Entry>& list) {
  if (handle->list == &writing) {
    writingBytes -= handle->answerBytes;
    if (&list == &closed) {
      closingBytes += handle->answerBytes;
    } else {
      handle->answerBytes = 0;
    }
  }
  // splice relinks the node without copying it, so the session's handle stays valid in the new
  // list.
  list.splice(list.end(), *handle->list, handle);
  handle->list = &list;
}

void ConnectionTable::setWriting(Handle handle, std::size_t bytes,
                                 std::chrono::steady_clock::time_point now) {
  if (handle->list == &closed) return;
  // Must come before the new size is stored: if the entry was already writing 300 bytes, moveTo
  // subtracts those 300, and only then are, say, 500 added.
  moveTo(handle, writing);
  handle->answerBytes = bytes;
  handle->writingSince = now;
  writingBytes += bytes;
}

bool ConnectionTable::closeLongestWriting(std::chrono::steady_clock::time_point before) {
  // The front began first, so if it is not older than the bound, no other is.
  if (writing.empty() || writing.front().writingSince >= before) return false;
  close(writing.begin());
  return true;
}

void ConnectionTable::setWaiting(Handle handle) {
  if (handle->list != &closed) moveTo(handle, waiting);
}

void ConnectionTable::setBusy(Handle handle) {
  if (handle->list != &closed) moveTo(handle, busy);
}

void ConnectionTable::close(Handle handle) {
  handle->session->closeSocket();
  moveTo(handle, closed);
}

bool ConnectionTable::closeLongestWaiting() {
  if (waiting.empty()) return false;
  close(waiting.begin());
  return true;
}

void ConnectionTable::closeExpired(std::chrono::steady_clock::time_point now) {
  // The closed list is left out, so entries moved there by close are not visited again.
  for (std::list<Entry>* list : {&waiting, &busy, &writing}) {
    for (Handle entry = list->begin(); entry != list->end();) {
      const Handle current = entry++;  // close() moves it to another list
      if (current->session->expired(now)) close(current);
    }
  }
}

std::size_t ConnectionTable::heldBytes() const {
  std::size_t bytes = 0;
  for (const std::list<Entry>* list : {&waiting, &busy, &writing, &closed}) {
    for (const Entry& entry : *list) bytes += entry.session->heldBytes();
  }
  return bytes;
}

}  // namespace rpc
}  // namespace dev
