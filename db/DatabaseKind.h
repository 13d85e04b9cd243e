// Which backend stores the chain, and the names the "db" option accepts.
// The kind lives only in memory; it is never stored or sent.
#pragma once

namespace dev {
namespace db {

// 1 names no kind.
enum class DatabaseKind : int {
  LevelDB = 0,
  MemoryDB = 2,
};

struct DatabaseKindName {
  DatabaseKind kind;
  const char* name;
};

// The known kinds in lookup order (see DBFactory::getDatabaseKindByName).
inline constexpr DatabaseKindName dbKindsTable[] = {
    {DatabaseKind::LevelDB, "leveldb"},
    {DatabaseKind::MemoryDB, "memorydb"},
};

}  // namespace db
}  // namespace dev
