// The executable's entry point. Start-up (prepare) sets up logging, the
// version text and the command line and makes sure the keystore directory
// exists; then one of the two modes runs on the main thread: vote generation
// (GenVote) prints one signed vote for a genesis file and returns, the node
// (Run) builds the shared-owned Client and gives the main thread to it.
//
// Exit statuses: 0 after help, version, a printed vote, or the end of the
// node; 2 after a refused command line; 1 when the keystore directory cannot
// be created, the vote's key could not be saved, or an error escapes
// start-up (one line on standard error). FATAL log lines end the process as
// the logging library does.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <malloc.h>
#include <memory>
#include <optional>
#include <string>

#include <boost/exception/get_error_info.hpp>
#include <boost/filesystem/path.hpp>
#include <glog/logging.h>
#include <json/value.h>
#include <sys/resource.h>

#include "core/Genesis.h"
#include "core/Vote.h"
#include "core/fileSystem.h"
#include "crypto/KeyFace.h"
#include "crypto/Keystore.h"
#include "db/DBFactory.h"
#include "db/DatabaseError.h"
#include "exception/Exception.h"
#include "node/Client.h"
#include "node/flag.h"
#include "p2p/Node.h"
#include "p2p/NodeInfo.h"
#include "utils/files.h"
#include "utils/version.h"

namespace {

// The product word that selects this system's data directory.
const char* const kProductWord = "tessivora";

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
// The customary status of a refused command line.
constexpr int kExitUsage = 2;

// The address and ports the printed address text of a vote names: what a
// node run with the default ports advertises.
const char* const kVoteAddress = "127.0.0.1";
constexpr uint16_t kVotePort = 30303;

// One line for an error that escapes start-up: the tagged details of the
// system's exceptions (Boost's diagnostic text spans several lines), else
// the error's own text with line breaks flattened.
std::string failureLine(const std::exception& error) {
  std::string line;
  if (const auto* tagged = dynamic_cast<const boost::exception*>(&error)) {
    if (const std::string* comment =
            boost::get_error_info<dev::exception::errinfo_comment>(*tagged))
      line = *comment;
    if (const std::string* status = boost::get_error_info<dev::db::errinfo_dbStatusString>(*tagged))
      line += (line.empty() ? "" : ": ") + *status;
    if (const std::string* path = boost::get_error_info<dev::exception::errinfo_path>(*tagged))
      line += (line.empty() ? "" : ", path: ") + *path;
  }
  if (line.empty()) line = error.what() != nullptr ? error.what() : "unknown error";
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  return line;
}

void reportFailure(const std::exception_ptr& failure) {
  std::string line = "unknown error";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    line = failureLine(e);
  } catch (...) {
  }
  LOG(ERROR) << "Start-up failed: " << line;
  google::FlushLogFiles(google::GLOG_INFO);
  std::fflush(stderr);
}

}  // namespace

// Logging, version text, command line, keystore directory and the "Data
// directory: " line. Empty when a mode may run; otherwise the exit status.
std::optional<int> prepare(int argc, char** argv) {
  FLAGS_logtostderr = true;
  FLAGS_minloglevel = 0;
  google::InitGoogleLogging(argv[0]);

  dev::utils::setVersion(dev::utils::buildTime());
  switch (dev::node::init_flags(argc, argv)) {
    case dev::node::flagsGoOn:
      break;
    case dev::node::flagsPrinted:
      return kExitSuccess;
    default:
      return kExitUsage;
  }
  // The keystore lies inside the data directory: this creates both.
  if (!dev::utils::makeDir(dev::core::getKeystoreDir(kProductWord))) return kExitFailure;
  LOG(INFO) << "Data directory: " << dev::core::getDataDir(kProductWord);
  return std::nullopt;
}

// Prints one vote signed with the node key (made and saved first if there
// is none) as an "allocVotes" entry, then the node's address text. False,
// with nothing printed, when a new key could not be saved: a vote of a key
// that is then lost would be useless in a genesis file.
bool GenVote() {
  const std::unique_ptr<dev::crypto::KeyFace> key(dev::crypto::newKey());
  const boost::filesystem::path keystoreDir = dev::core::getKeystoreDir(kProductWord);
  const dev::crypto::Keystore keystore(key.get(), keystoreDir);
  if (!keystore.saved()) {
    LOG(ERROR) << "The node key could not be saved in " << keystoreDir << "; no vote printed";
    return false;
  }
  const dev::core::Vote vote(key.get(), "");

  Json::Value votes(Json::objectValue);
  votes[vote.getPublicKey().toString(true)] = dev::core::allocVotesEntry(vote);
  std::cout << votes.toStyledString() << std::endl;

  std::cout << dev::p2p::NodeInfo::calculateEnodeID(dev::p2p::Node::calculateNodeID(key.get()),
                                                    kVoteAddress, kVotePort, kVotePort)
            << std::endl;
  return true;
}

// Raises the soft descriptor limit to the hard one (at most
// kWantedDescriptors): the block database sizes its table cache from it, and
// a long chain's reads would otherwise open and close a table file each.
void raiseDescriptorLimit() {
  constexpr rlim_t kWantedDescriptors = 65536;
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const rlim_t wanted = std::min(limit.rlim_max, kWantedDescriptors);
  if (limit.rlim_cur >= wanted) return;
  limit.rlim_cur = wanted;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
    LOG(INFO) << "The descriptor limit stays at its soft value";
}

// The node: builds the Client and gives it the main thread until the stop
// flag is set. Errors of the data directory, the database kind, the
// databases and the TCP port escape as exceptions.
void Run() {
  raiseDescriptorLimit();
  // Detached threads use the key until the process ends: never released.
  dev::crypto::KeyFace* const key = dev::crypto::newKey();
  const boost::filesystem::path dataDir = dev::core::getDataDir(kProductWord);
  dev::db::DatabaseKind kind = dev::db::DBFactory::getDatabaseKindByName(dev::node::db);
  std::shared_ptr<dev::node::Client> client;
  {
    // Discarded once the client has taken its genesis block, boot nodes and
    // block time from it.
    dev::core::Genesis genesis(dataDir / "genesis.json", key);
    client = std::make_shared<dev::node::Client>(
        dev::node::tcpPort, dev::node::udpPort, dev::node::http, dev::node::httpAddr,
        dev::node::httpPort, key, dev::core::getKeystoreDir(kProductWord), dataDir, genesis, kind,
        dev::node::blockTxLimit);
  }
  client->start_network(true);
  client.reset();
}

int main(int argc, char** argv) {
  // Buffers of a mebibyte and more (block frames, JSON-RPC answers) each
  // get pages of their own, given back to the system when freed. glibc's
  // sliding threshold would move such sizes into the threads' heaps once
  // the first was freed, where they stay with the process.
  constexpr int kOwnPagesFrom = 1 << 20;
  mallopt(M_MMAP_THRESHOLD, kOwnPagesFrom);
  try {
    if (const std::optional<int> status = prepare(argc, argv)) return *status;
    if (dev::node::genVote) return GenVote() ? kExitSuccess : kExitFailure;
  } catch (...) {
    reportFailure(std::current_exception());
    return kExitFailure;
  }
  try {
    Run();
  } catch (...) {
    reportFailure(std::current_exception());
    // Threads of a half-built node may already run: leave without running
    // static destructors under them.
    std::_Exit(kExitFailure);
  }
  return kExitSuccess;
}
