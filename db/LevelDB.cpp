#include "db/LevelDB.h"

#include <algorithm>
#include <utility>

#include <leveldb/db.h>
#include <leveldb/filter_policy.h>
#include <leveldb/iterator.h>
#include <leveldb/status.h>
#include <leveldb/write_batch.h>
#include <sys/resource.h>

#include "db/DatabaseError.h"
#include "db/PreadEnv.h"
#include "exception/Exception.h"
#include "utils/files.h"

namespace dev {
namespace db {
namespace {

// Bits per key of the tables' Bloom filters: a lookup of a key that is not
// stored (every new block's "already stored" test) then reads no table
// block in about 99% of the tables it would otherwise open.
constexpr int kBloomBitsPerKey = 10;

class LevelDBWriteBatch : public WriteBatchFace {
 public:
  void insert(std::string key, std::string value) override { batch.Put(key, value); }
  void kill(std::string key) override { batch.Delete(key); }

  leveldb::WriteBatch* writeBatch() { return &batch; }

 private:
  leveldb::WriteBatch batch;
};

DatabaseStatus toDatabaseStatus(const leveldb::Status& status) {
  if (status.IsNotFound()) return DatabaseStatus::NotFound;
  if (status.IsCorruption()) return DatabaseStatus::Corruption;
  if (status.IsIOError()) return DatabaseStatus::IOError;
  return DatabaseStatus::Unknown;
}

// Throws a DatabaseError for a failed status; only the open passes a path.
void checkStatus(const leveldb::Status& status,
                 const boost::filesystem::path& path = boost::filesystem::path()) {
  if (status.ok()) return;
  DatabaseError error;
  error << errinfo_dbStatusCode(toDatabaseStatus(status))
        << errinfo_dbStatusString(status.ToString());
  if (!path.empty()) error << dev::exception::errinfo_path(path.string());
  TESS_THROW(error);
}

leveldb::WriteOptions synced(leveldb::WriteOptions options) {
  options.sync = true;
  return options;
}

}  // namespace

int LevelDB::tableFilesFor(uint64_t descriptorLimit) {
  const uint64_t share = descriptorLimit > kReservedDescriptors
                             ? (descriptorLimit - kReservedDescriptors) / kDatabasesPerNode
                             : 0;
  return static_cast<int>(
      std::min<uint64_t>(kMaxTableFiles, std::max<uint64_t>(kMinTableFiles, share)));
}

int LevelDB::tableFiles() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return kMinTableFiles;
  return tableFilesFor(limit.rlim_cur);  // RLIM_INFINITY is the largest value
}

leveldb::ReadOptions LevelDB::defaultReadOptions() {
  return leveldb::ReadOptions();
}

leveldb::WriteOptions LevelDB::defaultWriteOptions() {
  return leveldb::WriteOptions();
}

leveldb::Options LevelDB::defaultDBOptions() {
  leveldb::Options options;
  options.create_if_missing = true;
  options.max_open_files = tableFiles();
  // One policy for every database of the process, alive until it ends (the
  // databases keep using it until they close).
  static const leveldb::FilterPolicy* const bloom = leveldb::NewBloomFilterPolicy(kBloomBitsPerKey);
  options.filter_policy = bloom;
  // Likewise one environment: table files read, not mapped, so that the
  // pages of a long read do not stay resident.
  static PreadEnv* const env = new PreadEnv();
  options.env = env;
  return options;
}

LevelDB::LevelDB(const boost::filesystem::path& path, leveldb::ReadOptions readOptions,
                 leveldb::WriteOptions writeOptions, leveldb::Options dbOptions)
    : readOptions(std::move(readOptions)),
      writeOptions(writeOptions),
      syncedWriteOptions(synced(writeOptions)) {
  // A failure here shows up as the open's own error below.
  dev::utils::makeDir(path);
  leveldb::DB* opened = nullptr;
  const leveldb::Status status = leveldb::DB::Open(dbOptions, path.string(), &opened);
  db.reset(opened);
  checkStatus(status, path);
}

LevelDB::~LevelDB() = default;

std::string LevelDB::lookup(std::string key) const {
  std::string value;
  const leveldb::Status status = db->Get(readOptions, key, &value);
  if (status.IsNotFound()) return std::string();
  checkStatus(status);
  return value;
}

bool LevelDB::exists(std::string key) const {
  std::string value;
  const leveldb::Status status = db->Get(readOptions, key, &value);
  if (status.IsNotFound()) return false;
  checkStatus(status);
  return true;
}

void LevelDB::insert(std::string key, std::string value) {
  checkStatus(db->Put(writeOptions, key, value));
}

void LevelDB::kill(std::string key) {
  checkStatus(db->Delete(writeOptions, key));
}

std::unique_ptr<WriteBatchFace> LevelDB::createWriteBatch() const {
  return std::make_unique<LevelDBWriteBatch>();
}

void LevelDB::commit(std::unique_ptr<WriteBatchFace> batch) {
  commit(std::move(batch), Durability::Buffered);
}

void LevelDB::commit(std::unique_ptr<WriteBatchFace> batch, Durability durability) {
  if (!batch)
    TESS_THROW(DatabaseError() << dev::exception::errinfo_comment("Cannot commit null batch"));
  auto* ours = dynamic_cast<LevelDBWriteBatch*>(batch.get());
  if (ours == nullptr) {
    TESS_THROW(DatabaseError() << dev::exception::errinfo_comment(
                   "Invalid batch type passed to LevelDB::commit"));
  }
  checkStatus(db->Write(durability == Durability::Synced ? syncedWriteOptions : writeOptions,
                        ours->writeBatch()));
}

void LevelDB::forEach(std::function<bool(std::string, std::string)> f) const {
  std::unique_ptr<leveldb::Iterator> it(db->NewIterator(readOptions));
  if (!it) TESS_THROW(DatabaseError() << dev::exception::errinfo_comment("null iterator"));
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    if (!f(it->key().ToString(), it->value().ToString())) break;
  }
  // An invalid iterator means either the end of the data or a read error.
  checkStatus(it->status());
}

}  // namespace db
}  // namespace dev
