// The directories of one chain's databases: <root>/<first 8 hex digits of
// the genesis hash>/blocks, .../extras and .../rounds (the consensus
// engine's record of each block's round). Pure path arithmetic; touches no
// disk. Intentionally copyable and movable.
#pragma once

#include <boost/filesystem/path.hpp>

#include "utils/bytes.h"

namespace dev {
namespace db {

class DatabasePaths {
 public:
  // Derives the directories from the data directory and the genesis hash.
  DatabasePaths(const boost::filesystem::path& rootPath, const dev::utils::bytes<32>& genesisHash);

  // The data directory, unchanged.
  const boost::filesystem::path& rootPath() const { return root; }
  const boost::filesystem::path& blocksPath() const { return blocks; }
  const boost::filesystem::path& extrasPath() const { return extras; }
  const boost::filesystem::path& roundsPath() const { return rounds; }

 private:
  boost::filesystem::path root;
  boost::filesystem::path chain;
  boost::filesystem::path blocks;
  boost::filesystem::path extras;
  boost::filesystem::path rounds;
};

}  // namespace db
}  // namespace dev
