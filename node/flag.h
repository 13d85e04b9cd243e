// The command line: the node's configuration besides the genesis file.
//
// init_flags declares the options, parses argc/argv, prints the help or the
// version text when asked, copies the values into the globals below and fixes
// the data directory (dev::core::setDataDir). Start-up (main) calls
// setVersion and then init_flags once, on the main thread, before any other
// thread exists; afterwards the globals are only read, without a lock.
//
// The version text itself lives in utils/version.h, re-exported here.
#pragma once

#include <cstdint>
#include <string>

#include "utils/version.h"

namespace dev {
namespace node {

// Option values; empty / zero until init_flags has run.
extern uint16_t tcpPort;       // "tcpPort", default 30303
extern uint16_t udpPort;       // "udpPort", default 30303
extern bool http;              // "http" present
extern std::string httpAddr;   // "httpAddr", default "127.0.0.1"
extern uint16_t httpPort;      // "httpPort", default 8545
extern std::string db;         // "db", default "leveldb"; checked later by DBFactory
extern bool genVote;           // "genVote" present
extern uint32_t blockTxLimit;  // "blockTxLimit", default 8192

// Results of init_flags.
constexpr int flagsGoOn = 0;      // run the node or the vote generation
constexpr int flagsPrinted = -1;  // help or version printed: end successfully
constexpr int flagsRefused = -2;  // command line refused, "Error: ..." logged

// Parses the command line (see above). A refused command line (an unknown or
// abbreviated option, a positional word, a missing, repeated or unreadable
// value, a signed number) logs one ERROR line "Error: <library text>" and
// prints nothing. A "dataDir" that does not exist throws the file-system
// library's error.
int init_flags(int argc, char** argv);

}  // namespace node
}  // namespace dev
