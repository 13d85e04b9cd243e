#include "core/RoundRecord.h"

#include <cstring>

#include "crypto/sha256.h"

namespace dev {
namespace core {

namespace {

// The first byte of a record; a record of any other version is rebuilt.
constexpr char kFormatVersion = 1;
// The record ends with this many bytes of the SHA-256 of what precedes them.
constexpr std::size_t kChecksumBytes = 8;
constexpr std::size_t kKeyBytes = 64;
constexpr std::size_t kHashBytes = 32;

void putVarint(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

class Reader {
 public:
  Reader(const std::string& text, std::size_t end) : text(text), end(end) {}
  bool varint(uint64_t* value) {
    *value = 0;
    for (int shift = 0; shift < 64 && at < end; shift += 7) {
      const auto byte = static_cast<uint8_t>(text[at++]);
      *value |= static_cast<uint64_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) return true;
    }
    return false;
  }
  bool raw(std::size_t length, const char** out) {
    if (end - at < length) return false;
    *out = text.data() + at;
    at += length;
    return true;
  }
  bool done() const { return at == end; }

 private:
  const std::string& text;
  const std::size_t end;
  std::size_t at = 1;  // past the version
};

std::string checksum(const char* data, std::size_t length) {
  return crypto::sha256(data, length).toRaw().substr(0, kChecksumBytes);
}

}  // namespace

std::string encodeRecord(const RoundRecord& record) {
  std::string out(1, kFormatVersion);
  putVarint(out, record.height);
  putVarint(out, record.round);
  putVarint(out, record.lower);
  putVarint(out, record.priorRound);
  out.push_back(record.lastVoted ? 1 : 0);
  if (record.lastVoted) out += record.lastVoted->toRaw();
  putVarint(out, record.votes.size());
  for (const Ballot& ballot : record.votes) {
    out += ballot.key.toRaw();
    putVarint(out, ballot.number.size());
    out += ballot.number;
  }
  out += checksum(out.data(), out.size());
  return out;
}

std::optional<RoundRecord> decodeRecord(const std::string& text) {
  if (text.size() < 1 + kChecksumBytes || text[0] != kFormatVersion) return std::nullopt;
  const std::size_t body = text.size() - kChecksumBytes;
  if (text.compare(body, kChecksumBytes, checksum(text.data(), body)) != 0) return std::nullopt;
  Reader in(text, body);
  RoundRecord record;
  const char* raw = nullptr;
  uint64_t count = 0;
  if (!in.varint(&record.height) || !in.varint(&record.round) || !in.varint(&record.lower) ||
      !in.varint(&record.priorRound) || !in.raw(1, &raw))
    return std::nullopt;
  if (*raw == 1) {
    if (!in.raw(kHashBytes, &raw)) return std::nullopt;
    record.lastVoted = utils::h256::fromRaw(raw);
  } else if (*raw != 0) {
    return std::nullopt;
  }
  if (!in.varint(&count) || count > kMaxProposers) return std::nullopt;
  for (uint64_t i = 0; i < count; ++i) {
    Ballot ballot;
    uint64_t length = 0;
    if (!in.raw(kKeyBytes, &raw)) return std::nullopt;
    ballot.key = utils::bytes<64>::fromRaw(raw);
    if (!in.varint(&length) || !in.raw(length, &raw)) return std::nullopt;
    ballot.number.assign(raw, length);
    record.votes.push_back(std::move(ballot));
  }
  // A record of a block above the genesis lies above its round's lower
  // bound, in a round after the one before it.
  const bool genesis = record.round == 0;
  if (!in.done() ||
      (genesis ? record.height != 1 || record.lastVoted : record.height <= record.lower) ||
      (!genesis && record.priorRound >= record.round))
    return std::nullopt;
  return record;
}

}  // namespace core
}  // namespace dev
