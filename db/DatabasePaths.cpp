#include "db/DatabasePaths.h"

#include <cstddef>

namespace dev {
namespace db {
namespace {

// Enough of the genesis hash to tell chains apart in one data directory
// while keeping the directory name short.
constexpr std::size_t chainDirDigits = 8;

}  // namespace

DatabasePaths::DatabasePaths(const boost::filesystem::path& rootPath,
                             const dev::utils::bytes<32>& genesisHash)
    : root(rootPath),
      chain(rootPath / genesisHash.toString(false).substr(0, chainDirDigits)),
      blocks(chain / "blocks"),
      extras(chain / "extras"),
      rounds(chain / "rounds") {}

}  // namespace db
}  // namespace dev
