// The client's construction and start: the failures that must stop
// start-up, the labels of the chain's log lines, the RPC server with and
// without the "http" option, and the main thread's fiber-aware wait.
#include <exception>
#include <fstream>
#include <poll.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <boost/fiber/fiber.hpp>
#include <boost/fiber/operations.hpp>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "crypto/Keystore.h"
#include "db/DatabaseError.h"
#include "db/DatabasePaths.h"
#include "node/stopWait.h"
#include "p2p/BlockMessages.h"
#include "rpc/RpcServer.h"
#include "tests/node/ClientHarness.h"

namespace clienttest {
namespace {

// One HTTP exchange on a fresh connection that the server closes after its
// answer; everything it sent, or "" when it could not connect.
std::string httpExchange(uint16_t port, const std::string& request) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  // MSG_NOSIGNAL turns a connection the server has already closed into a send error instead of a
  // SIGPIPE that would kill the test. A short send counts as a failure too, and the answer stays
  // empty.
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    char chunk[4096];
    pollfd ready{fd, POLLIN, 0};
    // Waiting 100 ms at a time lets the deadline be checked while the server is silent; a time-out
    // leaves revents at 0 and goes round again.
    while (std::chrono::steady_clock::now() < deadline && poll(&ready, 1, 100) >= 0) {
      if (!(ready.revents & (POLLIN | POLLHUP))) continue;
      const ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
      // Zero is the server's close, the normal end of the answer. Nothing here reads
      // Content-Length, so a connection kept open would hold the loop until the deadline.
      if (n <= 0) break;
      answer.append(chunk, static_cast<std::size_t>(n));
    }
  }
  close(fd);
  return answer;
}

std::string rpcPost(const std::string& body) {
  return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
         "Connection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Rethrowing is how the type behind an exception_ptr is found; a class derived from Error matches
// as well. The pointer must not be null, which the test below asserts first.
template <typename Error>
bool is(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Error&) {
    return true;
  } catch (...) {
    return false;
  }
}

TEST(ClientStartUp, FailuresEscapeSoThatStartUpCanStop) {
  struct Case {
    const char* name;
    NodeOptions options;
    std::function<void(Node&)> spoil;  // run on the prepared files
    bool inConstructor;                // else in start_network
    std::function<bool(const std::exception_ptr&)> expected;
  };
  NodeOptions leveldb;
  leveldb.kind = dev::db::DatabaseKind::LevelDB;
  NodeOptions unbindableHttp;
  unbindableHttp.http = true;
  unbindableHttp.httpAddr = "203.0.113.1";  // a documentation address: never local
  unbindableHttp.httpPort = dev::p2p::test::freeTcpPort();

  Node holder;  // keeps its TCP port bound
  NodeOptions takenPort;
  takenPort.tcpPort = holder.tcpPort;

  const std::vector<Case> cases = {
      {"damaged key file", NodeOptions(),
       [](Node& node) { std::ofstream(node.dir.path() / "keystore" / "private_key.pem") << "zz"; },
       true, is<dev::crypto::InvalidKeyFile>},
      {"TCP port taken", takenPort, [](Node&) {}, true, is<boost::system::system_error>},
      {"database cannot be opened", leveldb,
       [](Node& node) {
         // A plain file where the block database's directory belongs.
         const dev::db::DatabasePaths paths(node.dir.path(),
                                            node.genesis->toGenesisBlock()->getHeader()->getHash());
         // Without the parent directory the ofstream would fail silently, and no plain file would
         // stand in the database's way.
         boost::filesystem::create_directories(paths.blocksPath().parent_path());
         std::ofstream(paths.blocksPath()) << "not a database";
       },
       true, is<dev::db::DatabaseError>},
      {"HTTP address cannot be bound", unbindableHttp, [](Node&) {}, false,
       is<dev::rpc::RpcServerError>},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeOptions options = c.options;
    // The client is not built yet, so that spoil can damage the files before the constructor reads
    // them.
    options.build = false;
    Node node(options);
    c.spoil(node);
    std::exception_ptr error;
    try {
      // With start off, build() stops after construction and start_network is called here, so each
      // case fails in the phase it names.
      node.options.start = false;
      node.build();
      if (!c.inConstructor) node.client->start_network(false);
    } catch (...) {
      error = std::current_exception();
    }
    ASSERT_TRUE(error);
    EXPECT_TRUE(c.expected(error));
    // A throwing constructor leaves node.client null, while a failed start_network leaves it set:
    // the HTTP case expects a client, but one without an RPC server.
    EXPECT_EQ(node.client != nullptr, !c.inConstructor);
    if (node.client) {
      EXPECT_FALSE(node.client->hasRpcServer());
    }
  }
}

TEST(ClientStartUp, ChainLogLinesCarryTheTcpPort) {
  // Declared before the node, the capture is destroyed after it and covers the node's whole life.
  harness::LogCapture log;
  Node node;
  Peer peer(node);
  ASSERT_TRUE(peer.connected());
  node.at(12);
  const BlockPtr block = node.blockAt(node.genesisBlock(), 2, node.now());
  peer.send(dev::p2p::NewBlockMsg(peer.text(), block));
  ASSERT_TRUE(eventually([&] { return node.ledger().blockExist(block->getHeader()->getHash()); }));
  const std::string label = std::to_string(node.tcpPort) + " 🔗 storage new block";
  // The block can be visible in the ledger before its line is logged, so the count is polled as
  // well.
  EXPECT_TRUE(eventually([&] { return log.count(google::GLOG_INFO, label) == 1; }));
}

TEST(ClientStartUp, WithoutHttpNoServerIsBuilt) {
  Node node;
  EXPECT_FALSE(node.client->hasRpcServer());
  EXPECT_FALSE(node.client->http());
}

TEST(ClientStartUp, WithHttpTheServerAnswersWhileTheNodeRuns) {
  NodeOptions options;
  options.http = true;
  options.httpPort = dev::p2p::test::freeTcpPort();
  Node node(options);
  ASSERT_TRUE(node.client->hasRpcServer());
  const std::string answer = httpExchange(
      options.httpPort, rpcPost(R"({"jsonrpc":"2.0","id":7,"method":"kyt_syncing","params":[]})"));
  EXPECT_NE(answer.find("200 OK"), std::string::npos) << answer;
  EXPECT_NE(answer.find(R"("status":"synced")"), std::string::npos) << answer;
  // The height is 1 because the genesis block, itself at height 1, is the whole chain here.
  EXPECT_NE(answer.find(R"("currentBlockHeight":1)"), std::string::npos) << answer;
}

TEST(ClientStartUp, ClientFaceReportsTheWiredParts) {
  Node node;
  const dev::node::Client& client = *node.client;
  EXPECT_EQ(client.tcpPort(), node.tcpPort);
  EXPECT_EQ(client.udpPort(), node.udpPort);
  EXPECT_EQ(client.nodeKey().getPublicKey(), node.nodeKeyFile->getPublicKey());
  EXPECT_EQ(client.ledgerHeight(), 1u);
  ASSERT_EQ(client.getBlocksByIndex(1).size(), 1u);
  const auto genesis = client.getBlocksByHeight(1).at(0);
  ASSERT_NE(genesis, nullptr);
  const auto byHash = client.getBlock(genesis->getHeader()->getHash());
  ASSERT_NE(byHash, nullptr);
  EXPECT_EQ(byHash->getIndex(), 1u);
  // The state is changed through node.client because client is a const reference; syncStatus must
  // then report the new state as its number.
  ASSERT_TRUE(node.client->getStatus().fallBehind());
  EXPECT_EQ(client.syncStatus(), static_cast<int>(dev::core::SyncState::Behind));
}

TEST(StopWait, ReturnsOnceTheFlagIsSetAndLetsFibersRunMeanwhile) {
  std::atomic<bool> flag{false};
  bool fiberRan = false;
  // The fiber runs on this same thread, so a wait that blocked the thread would keep it from
  // setting the flag and hang the test. Sharing one thread also lets fiberRan be a plain bool, and
  // the detached fiber's references stay valid because the wait lasts until the flag is set.
  boost::fibers::fiber([&] {
    boost::this_fiber::sleep_for(50ms);
    fiberRan = true;
    flag = true;
  }).detach();
  dev::node::waitForStop(flag);
  EXPECT_TRUE(fiberRan);
}

}  // namespace
}  // namespace clienttest
