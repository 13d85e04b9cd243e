#include "rpc/ConnectionTable.h"

#include "rpc/HttpSession.h"

namespace dev {
namespace rpc {

ConnectionTable::Handle ConnectionTable::add(HttpSession* session) {
  return waiting.insert(waiting.end(), Entry{session, &waiting});
}

void ConnectionTable::remove(Handle handle) {
  handle->list->erase(handle);
}

void ConnectionTable::moveTo(Handle handle, std::list<Entry>& list) {
  list.splice(list.end(), *handle->list, handle);
  handle->list = &list;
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
  for (std::list<Entry>* list : {&waiting, &busy}) {
    for (Handle entry = list->begin(); entry != list->end();) {
      const Handle current = entry++;  // close() moves it to another list
      if (current->session->expired(now)) close(current);
    }
  }
}

std::size_t ConnectionTable::heldBytes() const {
  std::size_t bytes = 0;
  for (const std::list<Entry>* list : {&waiting, &busy, &closed}) {
    for (const Entry& entry : *list) bytes += entry.session->heldBytes();
  }
  return bytes;
}

}  // namespace rpc
}  // namespace dev
