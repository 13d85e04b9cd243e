// PreadEnv: LevelDB's default environment, except that table files are read
// with pread into the caller's buffer (and so through the database's block
// cache) instead of being mapped into memory. A mapped table keeps every page
// a read touched resident in the process until the table closes, so reading
// a whole chain (a rebuild of its round records, a peer's synchronisation)
// would grow the node's resident memory with the chain; read this way it is
// bounded by the block cache.
//
// Threads: as LevelDB's default environment; its files are read from any
// thread. Stateless beside the environment it wraps.
#pragma once

#include <string>

#include <leveldb/env.h>

namespace dev {
namespace db {

class PreadEnv : public leveldb::EnvWrapper {
 public:
  PreadEnv() : leveldb::EnvWrapper(leveldb::Env::Default()) {}
  leveldb::Status NewRandomAccessFile(const std::string& name,
                                      leveldb::RandomAccessFile** result) override;
};

}  // namespace db
}  // namespace dev
