#include "rpc/ConnectionTable.h"

#include "rpc/HttpSession.h"

namespace dev {
namespace rpc {

ConnectionTable::Handle ConnectionTable::add(HttpSession* session) {
  return sessions.insert(sessions.end(), session);
}

void ConnectionTable::remove(Handle handle) { sessions.erase(handle); }

void ConnectionTable::closeExpired(std::chrono::steady_clock::time_point now) {
  for (HttpSession* session : sessions) session->closeIfExpired(now);
}

}  // namespace rpc
}  // namespace dev
