// Genesis: the values of the genesis file "genesis.json", read once at
// start-up, and the genesis block built from them (height 1, index 1, zero
// proposer key and signature, the file's timestamp, parent hash and extra
// data, the "allocVotes" entries as its votes). The genesis hash is taken
// before the votes are attached, so it covers the header alone.
//
// The file is checked when it is read: a missing, empty or unparsable file,
// a member of the wrong type, a "blockTime" below 1 second, a "timestamp"
// beyond the slot clock's nanosecond range or a file without any
// "allocVotes" entry ends the process with a FATAL log line.
//
// Threads: built and used on the main thread during start-up. Neither
// copyable nor movable; the key is not owned.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <json/value.h>

#include "core/Block.h"
#include "core/Vote.h"
#include "crypto/KeyFace.h"
#include "utils/bytes.h"

namespace dev {
namespace core {

// The values of the genesis file, as read.
struct GenesisMeta {
  int32_t chainId = 0;          // "config"/"chainId": stored, used nowhere else
  int32_t blockTime = 0;        // "config"/"blockTime": slot length in seconds, at least 1
  uint64_t timestamp = 0;       // "timestamp": start of slot 1, seconds since the epoch
  std::string extraData;        // "extraData": lowercased, one "0x" removed
  utils::bytes<32> parentHash;  // "parentHash"
  std::vector<std::shared_ptr<Vote>> votes;  // "allocVotes", by member name order
  std::vector<std::string> bootNodes;        // "bootNodes", in order
};

// The values of a genesis file's text, or the refusal: the text of the
// FATAL line with which the node's start-up ends on that file.
struct GenesisReading {
  std::optional<GenesisMeta> meta;  // set when the text is accepted
  std::string refusal;              // set when it is refused
};

// Reads and checks the text of the genesis file `file` (named only in the
// refusal of an empty text); never ends the process. The constructor's
// reader; tools and fuzzing see a refusal through it.
GenesisReading readGenesisText(const std::string& text, const boost::filesystem::path& file);

// The vote as the value of an "allocVotes" member (whose name is the
// voter's public key): "hash", "number" and "proof" with "0x", "signature",
// "timestamp" in hex. What the vote-generation mode prints; the reader above
// takes it back.
Json::Value allocVotesEntry(const Vote& vote);

class Genesis {
 public:
  // Reads and checks the file; ends the process with a FATAL line on a
  // file it refuses. `key` serves only as the SHA-256 engine.
  Genesis(const boost::filesystem::path& file, crypto::KeyFace* key);
  Genesis(const Genesis&) = delete;
  Genesis& operator=(const Genesis&) = delete;

  // A new genesis block on every call; its votes are the meta's votes.
  std::shared_ptr<Block> toGenesisBlock() const;

  // The file's values; the client reads blockTime and bootNodes from here.
  const GenesisMeta meta;

 private:
  crypto::KeyFace* key;
};

}  // namespace core
}  // namespace dev
