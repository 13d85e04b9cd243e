// HttpSettings: the time limits of the JSON-RPC server's connections,
// handed to RpcServer at construction and on to each of its sessions. The
// defaults are the node's; tests shorten them so that a deadline passes in
// milliseconds.
//
// Each limit is enforced by the server's sweep, so a connection may outlive
// its deadline by up to one sweepInterval. A plain value: copy it freely.
#pragma once

#include <chrono>
#include <cstddef>

namespace dev {
namespace rpc {

struct HttpSettings {
  // Once a request has begun (or a connection opened) it must arrive whole in
  // this time, so a client that trickles bytes cannot hold a connection.
  std::chrono::milliseconds requestTimeout{10000};
  // A keep-alive connection with no request for this long is closed.
  std::chrono::milliseconds idleTimeout{30000};
  // An answer the client does not read in this time is dropped.
  std::chrono::milliseconds writeTimeout{10000};
  // After an answer that closes the connection, what the client still sends
  // is read and dropped for at most this long, so the answer is not lost to
  // a reset caused by unread input.
  std::chrono::milliseconds lingerTimeout{2000};
  // How often connection deadlines are checked: fine enough for deadlines of
  // 10 s and more, and one timer for all connections costs nothing per
  // request.
  std::chrono::milliseconds sweepInterval{1000};
  // The answers on their way to clients hold at most this many bytes in
  // all: 256 MiB, about 25 of the largest blocks.
  std::size_t answerBudget = std::size_t{256} << 20;
  // An answer that has been on its way this long gives way to a new answer
  // that would pass the budget, and its connection to a newcomer at the
  // connection cap: a client that does not read cannot hold either.
  std::chrono::milliseconds answerDrain{1000};
};

}  // namespace rpc
}  // namespace dev
