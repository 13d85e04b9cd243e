// A count of things held open per source address, each held by one
// move-only Ticket: the source's count goes up when a ticket is taken and
// down when it is released or destroyed, whatever path its holder takes.
//
// The host counts with it the inbound connections of each address (from
// the accept until the session's loop has ended) and the handshakes each
// address holds above the inbound limit, so no one address takes more than
// its share of either.
//
// take() and value() may be called from any thread, and a ticket may be
// released on any thread. The count must outlive its tickets. Neither
// copyable nor movable; tickets are movable only.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>

#include "utils/Mutex.h"

namespace dev {
namespace p2p {

class SourceCount {
 public:
  class Ticket {
   public:
    // A ticket that holds nothing.
    Ticket() = default;
    Ticket(Ticket&& other) noexcept;
    Ticket& operator=(Ticket&& other) noexcept;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket() { release(); }

    // Gives the place back; later calls do nothing.
    void release();

   private:
    friend class SourceCount;
    Ticket(SourceCount* owner, std::string source) : owner(owner), source(std::move(source)) {}
    SourceCount* owner = nullptr;
    std::string source;
  };

  SourceCount() = default;
  SourceCount(const SourceCount&) = delete;
  SourceCount& operator=(const SourceCount&) = delete;

  // Counts one more holder for the source; never fails but for memory.
  Ticket take(const std::string& source);
  // The tickets the source holds now.
  std::size_t value(const std::string& source) const;

 private:
  void give(const std::string& source);

  // Guards counts (only sources holding a ticket); a leaf lock.
  mutable utils::Mutex countsMutex;
  std::unordered_map<std::string, std::size_t> counts GUARDED_BY(countsMutex);
};

}  // namespace p2p
}  // namespace dev
