/*
 * Builds chain objects from wire bytes and refuses bytes in any other form. A decoder runs a
 * Reader over the fields, keeps the values in locals and marks each field number in a bit mask;
 * the object is made once finished() has found no fault and no required field missing. Faults stay
 * in the reader, so the field loops ignore the results of single reads. decodeBlock reads its
 * bytes twice: countLists checks and counts the entries, then each entry goes to the decoder of
 * its kind.
 */
#include "core/canonicalDecode.h"

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/WireReader.h"

namespace dev {
namespace core {

namespace {

using wire::bit;
using wire::Field;
using wire::Reader;

constexpr uint64_t kAnyValue = std::numeric_limits<uint64_t>::max();
constexpr std::size_t kAnySize = std::numeric_limits<std::size_t>::max();

// The seal's fields, 2 to 4, which every sealed item writes.
constexpr uint32_t kSealFields = bit(2) | bit(3) | bit(4);

// The bytes of a present field of n bytes, n below 128: tag, length, bytes.
constexpr std::size_t fieldBytes(std::size_t n) {
  // One byte of tag is enough because the field numbers here stay below 16, and one of length
  // because n is below 128: a 64-byte key takes 66.
  return 2 + n;
}
// 66 + 34 + 66 = 166 bytes. The timestamp is not counted, since a zero one is left out.
constexpr std::size_t kSealBytes = fieldBytes(64) + fieldBytes(32) + fieldBytes(64);
// The smallest encoding each kind of item can have: its required fields
// alone, texts of one digit.
constexpr std::size_t kSmallestTransaction = kSealBytes + fieldBytes(64);
// 166 + 3 + 3 = 172 bytes.
constexpr std::size_t kSmallestVote = kSealBytes + 2 * fieldBytes(1);
constexpr std::size_t kEvidenceBytes = fieldBytes(32) + fieldBytes(64);
// 166 + 66 + 2 * 102 = 436 bytes, an evidence entry holding 34 + 66 = 100. The height is not
// counted, as zero is not written.
constexpr std::size_t kSmallestPunish = kSealBytes + fieldBytes(64) + 2 * fieldBytes(kEvidenceBytes);
// A punishment's evidence: the two blocks found at one height.
constexpr std::size_t kEvidenceEntries = 2;

template <class T>
std::shared_ptr<T> refused(const Reader& reader, const char*& fault) {
  fault = reader.fault();
  return nullptr;
}

// The end of a read: no fault, and every required field seen.
bool finished(Reader& reader, uint32_t seen, uint32_t required) {
  // The reader's own fault comes first, so that a field lost behind a broken one is not reported
  // as missing.
  if (reader.fault() != nullptr) return false;
  if ((seen & required) != required) return reader.refuse("missing field");
  return true;
}

// Fields 1 to 4 of an item; any other number is not the item's.
bool readSealField(Reader& reader, const Field& field, ItemFields& fields) {
  switch (field.number) {
    // A zero timestamp is not written, which is why field 1 is absent from kSealFields.
    case 1:
      return reader.uintField(field, kAnyValue, fields.timestamp);
    case 2:
      return reader.fixedField(field, fields.publicKey);
    case 3:
      return reader.fixedField(field, fields.hash);
    case 4:
      return reader.fixedField(field, fields.signature);
    default:
      return reader.refuse("unknown field");
  }
}

bool readVoteText(Reader& reader, const Field& field, std::string& text, const char* why) {
  // The text is copied only after the check, so the string never exceeds kVoteTextDigits.
  if (field.wireType != 2 || !canonicalVoteText(field.data, field.size)) return reader.refuse(why);
  text.assign(reinterpret_cast<const char*>(field.data), field.size);
  return true;
}

// Reads the pair with a reader of its own, which keeps fields 1 and 2 of the entry apart from
// those of the punishment. A fault inside is handed to the outer reader and so fails the whole
// punishment.
bool readEvidence(Reader& outer, const Field& entry, Punish::Evidence& pair) {
  if (!outer.messageField(entry)) return false;
  Reader reader(entry.data, entry.size);
  uint32_t seen = 0;
  Field field;
  while (reader.next(field)) {
    seen |= bit(field.number);
    if (field.number == 1)
      reader.fixedField(field, pair.first);
    else if (field.number == 2)
      reader.fixedField(field, pair.second);
    else
      reader.refuse("unknown field");
  }
  if (finished(reader, seen, bit(1) | bit(2))) return true;
  return outer.refuse(reader.fault());
}

// The entries of a block's lists, counted in a pass over the bytes.
struct ListCounts {
  std::size_t votes = 0;
  std::size_t transactions = 0;
  std::size_t punishes = 0;
};

// An entry of exactly the smallest size counts: a vote entry of 172 bytes passes, one of 171 is
// refused.
bool countEntry(Reader& reader, const Field& field, std::size_t smallest, std::size_t& count,
                const char* why) {
  if (!reader.messageField(field)) return false;
  if (field.size < smallest) return reader.refuse(why);
  ++count;
  return true;
}

// Checks the block's layout and every entry's size against its kind's
// smallest, building nothing.
bool countLists(const uint8_t* data, std::size_t size, ListCounts& counts, const char*& fault) {
  Reader reader(data, size);
  uint32_t seen = 0;
  Field field;
  while (reader.next(field, bit(2) | bit(3) | bit(4))) {
    seen |= bit(field.number);
    switch (field.number) {
      case 1:
        // The header's content is left to decodeHeader; here it need only be a message and, by the
        // check after the loop, present.
        reader.messageField(field);
        break;
      case 2:
        countEntry(reader, field, kSmallestVote, counts.votes, "vote entry too small");
        break;
      case 3:
        countEntry(reader, field, kSmallestTransaction, counts.transactions,
                   "transaction entry too small");
        break;
      case 4:
        countEntry(reader, field, kSmallestPunish, counts.punishes, "punishment entry too small");
        break;
      default:
        reader.refuse("unknown field");
    }
  }
  if (finished(reader, seen, bit(1))) return true;
  fault = reader.fault();
  return false;
}

// Decodes one list entry with `decode` and appends it.
template <class List, class Decode>
bool appendEntry(Reader& reader, const Field& field, List& list, Decode decode) {
  const char* fault = nullptr;
  auto item = decode(field.data, field.size, fault);
  // The list's reader takes over the entry's fault, so one bad entry refuses the whole block.
  if (!item) return reader.refuse(fault);
  list.push_back(std::move(item));
  return true;
}

}  // namespace

bool canonicalVoteText(const uint8_t* text, std::size_t size) {
  if (size == 0 || size > kVoteTextDigits) return false;
  for (std::size_t i = 0; i < size; ++i) {
    const uint8_t c = text[i];
    // Capitals and the x of a prefix fail here, while leading zeros are allowed: 00ff passes, 0xff
    // and FF do not.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::shared_ptr<Transaction> decodeTransaction(const uint8_t* data, std::size_t size,
                                               const char*& fault) {
  Reader reader(data, size);
  ItemFields fields;
  utils::bytes<64> payload;
  uint32_t seen = 0;
  Field field;
  while (reader.next(field)) {
    seen |= bit(field.number);
    if (field.number == 5)
      reader.fixedField(field, payload);
    else
      readSealField(reader, field, fields);
  }
  // The payload is required even when it is all zero; the mask, not the value, tells a missing one
  // from zeros.
  if (!finished(reader, seen, kSealFields | bit(5))) return refused<Transaction>(reader, fault);
  return std::make_shared<Transaction>(fields, payload);
}

std::shared_ptr<Vote> decodeVote(const uint8_t* data, std::size_t size, const char*& fault) {
  Reader reader(data, size);
  ItemFields fields;
  std::string number;
  std::string proof;
  uint32_t seen = 0;
  Field field;
  while (reader.next(field)) {
    seen |= bit(field.number);
    if (field.number == 5)
      readVoteText(reader, field, number, "vote number not canonical");
    else if (field.number == 6)
      readVoteText(reader, field, proof, "vote proof not canonical");
    else
      readSealField(reader, field, fields);
  }
  if (!finished(reader, seen, kSealFields | bit(5) | bit(6))) return refused<Vote>(reader, fault);
  return std::make_shared<Vote>(fields, std::move(number), std::move(proof));
}

std::shared_ptr<Punish> decodePunish(const uint8_t* data, std::size_t size, const char*& fault) {
  Reader reader(data, size);
  ItemFields fields;
  uint64_t height = 0;
  utils::bytes<64> suspect;
  std::vector<Punish::Evidence> evidence;
  evidence.reserve(kEvidenceEntries);
  uint32_t seen = 0;
  Field field;
  while (reader.next(field, bit(8))) {
    seen |= bit(field.number);
    if (field.number == 5) {
      reader.uintField(field, kAnyValue, height);
    } else if (field.number == 6) {
      reader.fixedField(field, suspect);
    } else if (field.number == 8) {
      // Tested before the entry is added, so a third one is refused unread. The break leaves the
      // while loop, and finished() then returns false on the fault.
      if (evidence.size() == kEvidenceEntries) {
        reader.refuse("evidence of more than two blocks");
        break;
      }
      evidence.emplace_back();
      readEvidence(reader, field, evidence.back());
    } else if (field.number == 7) {
      reader.refuse("field never written");
    } else {
      readSealField(reader, field, fields);
    }
  }
  // Field 5 is not required, because a height of zero is not written. Field 8 is left to the size
  // check below, since one bit cannot tell one entry from two.
  if (!finished(reader, seen, kSealFields | bit(6))) return refused<Punish>(reader, fault);
  if (evidence.size() != kEvidenceEntries) {
    reader.refuse("evidence of fewer than two blocks");
    return refused<Punish>(reader, fault);
  }
  return std::make_shared<Punish>(fields, height, suspect, std::move(evidence));
}

std::shared_ptr<Blockheader> decodeHeader(const uint8_t* data, std::size_t size,
                                          const char*& fault) {
  Reader reader(data, size);
  // Zero is both the starting value and the meaning of an absent field: a header of height 0
  // carries no field 1.
  uint64_t height = 0, index = 0, timestamp = 0;
  utils::bytes<64> proposer, signature;
  utils::bytes<32> parent, hash;
  std::string extra;
  uint32_t seen = 0;
  Field field;
  while (reader.next(field)) {
    seen |= bit(field.number);
    switch (field.number) {
      case 1:
        reader.uintField(field, kAnyValue, height);
        break;
      case 2:
        reader.uintField(field, kAnyValue, index);
        break;
      case 3:
        reader.fixedField(field, proposer);
        break;
      case 4:
        reader.fixedField(field, parent);
        break;
      case 5:
        reader.fixedField(field, hash);
        break;
      case 6:
        reader.fixedField(field, signature);
        break;
      case 7:
        if (reader.bytesField(field, kAnySize))
          extra.assign(reinterpret_cast<const char*>(field.data), field.size);
        break;
      case 8:
        reader.uintField(field, kAnyValue, timestamp);
        break;
      default:
        reader.refuse("unknown field");
    }
  }
  if (!finished(reader, seen, bit(3) | bit(4) | bit(5) | bit(6)))
    return refused<Blockheader>(reader, fault);
  auto header = std::make_shared<Blockheader>(height, index, proposer);
  header->setParentHash(parent);
  header->setHash(hash);
  header->setSignature(signature);
  header->setTimestamp(timestamp);
  header->setExtraData(std::move(extra));
  return header;
}

std::shared_ptr<Block> decodeBlock(const uint8_t* data, std::size_t size, const char*& fault) {
  ListCounts counts;
  if (!countLists(data, size, counts, fault)) return nullptr;
  Block::Votes votes;
  Block::Transactions transactions;
  Block::Punishes punishes;
  // The counts are exact, so the lists never grow while they are filled. A vote takes at least 175
  // bytes in the block (172, a tag and two of length), so 1,000,000 bytes reserve room for at most
  // 5714.
  votes.reserve(counts.votes);
  transactions.reserve(counts.transactions);
  punishes.reserve(counts.punishes);
  std::shared_ptr<Blockheader> header;
  Reader reader(data, size);
  Field field;
  while (reader.next(field, bit(2) | bit(3) | bit(4))) {
    switch (field.number) {
      case 1: {
        const char* why = nullptr;
        header = decodeHeader(field.data, field.size, why);
        if (!header) reader.refuse(why);
        break;
      }
      case 2:
        appendEntry(reader, field, votes, decodeVote);
        break;
      case 3:
        appendEntry(reader, field, transactions, decodeTransaction);
        break;
      // Only field 4 arrives here, since countLists has refused the other numbers over the same
      // bytes.
      default:
        appendEntry(reader, field, punishes, decodePunish);
    }
  }
  // No mask is kept in this pass: countLists has already required the header, so it is set when
  // there is no fault.
  if (reader.fault() != nullptr) return refused<Block>(reader, fault);
  auto block = std::make_shared<Block>();
  block->setHeader(std::move(header));
  block->setVotes(std::move(votes));
  block->setTransactions(std::move(transactions));
  block->setPunishes(std::move(punishes));
  return block;
}

}  // namespace core
}  // namespace dev
