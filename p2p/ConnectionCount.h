// A count of things held open, each held by one move-only Ticket: the count
// goes up when a ticket is taken and down when it is released or destroyed,
// whatever path its holder takes.
//
// The host counts its connections with it, each from its accept or connect
// until its loop thread has ended (the ticket travels from the handshake to
// the loop thread), and the handshakes admitted above the inbound limit.
//
// take() and value() may be called from any thread, and a ticket may be
// released on any thread. The count must outlive its tickets. Neither
// copyable nor movable; tickets are movable only.
#pragma once

#include <atomic>
#include <cstddef>

#include "p2p/SourceCount.h"

namespace dev {
namespace p2p {

class ConnectionCount {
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
    // Whether this ticket still holds a place.
    bool held() const { return count != nullptr; }

   private:
    friend class ConnectionCount;
    explicit Ticket(std::atomic<std::size_t>* count) : count(count) {}
    std::atomic<std::size_t>* count = nullptr;
  };

  ConnectionCount() = default;
  ConnectionCount(const ConnectionCount&) = delete;
  ConnectionCount& operator=(const ConnectionCount&) = delete;

  // Counts one more holder; never fails.
  Ticket take();
  // The tickets held now.
  std::size_t value() const { return count.load(); }

 private:
  std::atomic<std::size_t> count{0};
};

// What admits one connection: its place in the host's connection count and,
// for an inbound handshake admitted while the inbound slots are full, its
// place among the handshakes that may each replace an idle inbound session;
// for an inbound connection also its places in the counts of its address.
struct Admission {
  ConnectionCount::Ticket connection;
  ConnectionCount::Ticket replacing;    // held only above the inbound limit
  SourceCount::Ticket source;           // inbound only
  SourceCount::Ticket replacingSource;  // held with `replacing`
};

}  // namespace p2p
}  // namespace dev
