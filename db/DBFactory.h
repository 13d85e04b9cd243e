// Opens the chain's databases (blocks, extras, rounds) for the configured
// kind.
//
// Built once by the blockchain facade, opened with create, then owned by the
// ledger for the rest of the process; the ledger stores blocks in blocksDB(),
// the consensus engine's round store its records in roundsDB(). The extras
// database is opened but nobody uses it. Not thread-safe itself
// (create runs once, at start-up); the databases it hands out are.
// Neither copyable nor movable.
#pragma once

#include <memory>
#include <string>

#include "db/DatabaseFace.h"
#include "db/DatabaseKind.h"
#include "db/DatabasePaths.h"

namespace dev {
namespace db {

class DBFactory {
 public:
  // The kind of the first dbKindsTable entry named exactly `name`
  // (case-sensitive); otherwise throws dev::db::InvalidDatabaseKind.
  static DatabaseKind getDatabaseKindByName(const std::string& name);

  // Stores the kind and the paths; no database is open yet.
  DBFactory(DatabaseKind kind, DatabasePaths paths);
  DBFactory(const DBFactory&) = delete;
  DBFactory& operator=(const DBFactory&) = delete;
  // Logs "Closing blockchain DB", then closes blocks, extras and rounds.
  ~DBFactory();

  // Opens the databases (logging one INFO line). A LevelDB open failure
  // throws its DatabaseError; a kind that is no known kind throws
  // dev::db::InvalidDatabaseKind and opens nothing.
  void create();

  // The databases; null before create.
  DatabaseFace* blocksDB() const { return blocks.get(); }
  DatabaseFace* extrasDB() const { return extras.get(); }
  DatabaseFace* roundsDB() const { return rounds.get(); }

 private:
  const DatabaseKind kind;
  const DatabasePaths paths;
  std::unique_ptr<DatabaseFace> blocks;
  std::unique_ptr<DatabaseFace> extras;
  std::unique_ptr<DatabaseFace> rounds;
};

}  // namespace db
}  // namespace dev
