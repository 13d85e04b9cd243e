// The JSON-RPC server: answers HTTP POST requests to "/" on one address and
// port with JSON-RPC 2.0 responses from the chain and network families.
//
// The node's client builds it when the "http" option is given and calls
// start_hv once from the main thread; from then on one worker thread runs
// every connection asynchronously and handles the requests one at a time,
// in arrival order, until the server is destroyed (in the node: never).
// The families hold the client only weakly. Neither copyable nor movable.
//
// At most maxConnections connections are open at once (by default derived
// from the process's descriptor limit, see connectionCap.h). A connection
// that arrives at the cap takes the place of the one that has waited
// longest for a complete request, and a WARNING line tells of each burst of
// such arrivals; when every connection is busy answering, it is closed.
// A connection whose request, answer or idle wait outlasts its limit in
// HttpSettings is closed.
//
// Failures: a request's fault (a body that is not JSON-RPC, an unknown
// method, parameters of the wrong form, a failing handler) is answered as a
// JSON-RPC error object with HTTP status 200 and never ends the server; a
// request that is not a POST to "/" with the JSON content type gets its HTTP
// status. Only start_hv throws: RpcServerError when it cannot listen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "exception/Exception.h"
#include "rpc/ClientFace.h"
#include "rpc/HttpSettings.h"

namespace dev {
namespace rpc {

class RpcApi;

// Selects the families' version; V1 (0) is the only one.
enum class ApiVersion { V1 = 0 };

// The server cannot listen: the comment names the address, port and reason.
class RpcServerError : public exception::Exception {};

class RpcServer {
 public:
  // Stores the address, port and connection time limits and builds the
  // families of `version`, each with its own copy of the weak reference.
  // Does not touch the network.
  RpcServer(std::weak_ptr<ClientFace> client, std::string addr, uint16_t port, ApiVersion version,
            const HttpSettings& settings = HttpSettings());
  // The same with a cap of its own on open connections (0 counts as 1).
  RpcServer(std::weak_ptr<ClientFace> client, std::string addr, uint16_t port, ApiVersion version,
            std::size_t maxConnections, const HttpSettings& settings = HttpSettings());
  // Stops the worker thread and closes every connection.
  ~RpcServer();
  RpcServer(const RpcServer&) = delete;
  RpcServer& operator=(const RpcServer&) = delete;

  // Opens the listening socket, starts the worker thread and logs "RPC
  // server listening on http://<addr>:<port>". An address longer than 63
  // characters, or one that cannot be resolved or bound, logs an ERROR line
  // naming it and throws RpcServerError; nothing is started then. Calls
  // after the first successful one do nothing.
  void start_hv();

  // The port the socket is bound to once started (the chosen one when
  // `port` is 0); 0 before.
  uint16_t listeningPort() const;

  // The bytes the open connections' buffers hold, as seen between two
  // handlers of the worker thread (which it waits for); 0 before start.
  // For tests and diagnostics; never call it from the worker thread.
  std::size_t heldBufferBytes() const;

 private:
  struct Listener;

  const std::string addr;
  const uint16_t port;
  const std::size_t maxConnections;
  const HttpSettings settings;
  const std::unique_ptr<RpcApi> api;
  std::unique_ptr<Listener> listener;
};

}  // namespace rpc
}  // namespace dev
