/*
 * Maps a configured name to a database kind and opens the blocks, extras and rounds databases of
 * that kind. Construction opens nothing. A call to create fills the three owning pointers, and the
 * raw pointers handed out are valid at most as long as the factory lives.
 */
#include "db/DBFactory.h"

#include <utility>

#include <boost/filesystem/path.hpp>
#include <glog/logging.h>

#include "db/DatabaseError.h"
#include "db/LevelDB.h"
#include "db/MemoryDB.h"
#include "exception/Exception.h"

namespace dev {
namespace db {
namespace {

std::unique_ptr<DatabaseFace> openLevelDB(const boost::filesystem::path& path) {
  return std::make_unique<LevelDB>(path, LevelDB::defaultReadOptions(),
                                   LevelDB::defaultWriteOptions(), LevelDB::defaultDBOptions());
}

}  // namespace

DatabaseKind DBFactory::getDatabaseKindByName(const std::string& name) {
  for (const auto& entry : dbKindsTable) {
    if (name == entry.name) return entry.kind;
  }
  TESS_THROW(dev::db::InvalidDatabaseKind()
             << dev::exception::errinfo_comment("invalid database name supplied: " + name));
}

DBFactory::DBFactory(DatabaseKind kind, DatabasePaths paths)
    : kind(kind), paths(std::move(paths)) {}

DBFactory::~DBFactory() {
  LOG(INFO) << "Closing blockchain DB";
  // Closes in declaration order; leaving it to the members' own destruction would close rounds
  // first.
  blocks.reset();
  extras.reset();
  rounds.reset();
}

void DBFactory::create() {
  switch (kind) {
    case DatabaseKind::LevelDB:
      LOG(INFO) << "Open database, type: LevelDB, path: " << paths.rootPath();
      // If opening extras throws on the first call, blocks stays open until the factory is
      // destroyed and rounds is still null.
      blocks = openLevelDB(paths.blocksPath());
      extras = openLevelDB(paths.extrasPath());
      rounds = openLevelDB(paths.roundsPath());
      return;
    case DatabaseKind::MemoryDB:
      LOG(INFO) << "Open database, type: MemoryDB";
      blocks = std::make_unique<MemoryDB>();
      extras = std::make_unique<MemoryDB>();
      rounds = std::make_unique<MemoryDB>();
      return;
  }
  // Both cases return, so only a value matching neither gets here, with no database opened.
  TESS_THROW(dev::db::InvalidDatabaseKind() << dev::exception::errinfo_comment(
                 "invalid database kind supplied: " + std::to_string(static_cast<int>(kind))));
}

}  // namespace db
}  // namespace dev
