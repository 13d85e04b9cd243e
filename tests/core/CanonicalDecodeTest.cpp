// Decoding what peers send: only the one form a node writes is accepted,
// and what is accepted encodes back to exactly the bytes it came from.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/canonicalDecode.h"
#include "tests/core/fixtures.h"

namespace {

using dev::core::decodeBlock;
using dev::core::decodeHeader;
using dev::core::decodePunish;
using dev::core::decodeTransaction;
using dev::core::decodeVote;
using fixture::GoldenChain;

// Protobuf bytes travel in std::string as char, while the decoders take uint8_t. The pointer
// borrows the string's buffer, so the string must outlive the decode call.
const uint8_t* raw(const std::string& bytes) {
  return reinterpret_cast<const uint8_t*>(bytes.data());
}

// Writes base-128 groups, lowest seven bits first, with 0x80 set on every byte but the last. 300
// becomes AC 02: 0x2C with the top bit set, then 300 >> 7 = 2. Zero skips the loop and still gives
// one 00 byte.
std::string varint(uint64_t value) {
  std::string out;
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
  return out;
}

// A field as bytes, written whatever its value (the faults need zeros too).
std::string uintField(unsigned number, uint64_t value) {
  // The low three bits of a tag hold the wire type, 0 here for a varint, so uintField(1, 7) is the
  // two bytes 08 07.
  return varint(number << 3) + varint(value);
}
std::string bytesField(unsigned number, const std::string& data) {
  // Wire type 2 marks length-prefixed data, so field 2 has tag 0x12, field 3 0x1a and field 4
  // 0x22.
  return varint((number << 3) | 2) + varint(data.size()) + data;
}

// A vote with these texts, its seal fields (or stand-ins of the right
// widths) before them, in field order.
std::string voteBytes(const std::string& number, const std::string& proof,
                      const std::string& sealFields = "") {
  // The filler seal has only the right widths, yet votes built with it are expected to decode:
  // decoding judges the layout, not the signature. An empty argument selects this filler, so a
  // vote without any seal fields cannot be asked for here.
  const std::string seal = sealFields.empty() ? bytesField(2, std::string(64, '\1')) +
                                                    bytesField(3, std::string(32, '\2')) +
                                                    bytesField(4, std::string(64, '\3'))
                                              : sealFields;
  // The timestamp field takes exactly two bytes, which later cases rely on when they replace it
  // with substr(2).
  return uintField(1, 7) + seal + bytesField(5, number) + bytesField(6, proof);
}

std::string blockWithVote(const GoldenChain& chain, const std::string& vote) {
  return bytesField(1, chain.block->getHeader()->toProto(true)->SerializeAsString()) +
         bytesField(2, vote);
}

// Whatever the decoder, null with this fault.
template <class Decode>
void expectRefused(Decode decode, const std::string& fault) {
  // Starts null so that a decoder refusing without naming a fault is caught. The ASSERT below then
  // returns before a std::string is built from a null pointer.
  const char* why = nullptr;
  EXPECT_EQ(decode(why), nullptr);
  ASSERT_NE(why, nullptr);
  EXPECT_EQ(std::string(why), fault);
}

TEST(CanonicalDecode, WhatANodeWritesReadsBackToTheSameBytes) {
  const GoldenChain chain;
  const char* fault = nullptr;
  for (const auto& item : {chain.tx1, chain.tx0}) {
    const std::string bytes = item->toProtoString(true);
    const auto read = decodeTransaction(raw(bytes), bytes.size(), fault);
    ASSERT_NE(read, nullptr) << fault;
    EXPECT_EQ(read->toProtoString(true), bytes);
  }
  const std::string vote = chain.vote1->toProtoString(true);
  ASSERT_NE(decodeVote(raw(vote), vote.size(), fault), nullptr) << fault;
  // Decodes a second time because the result of the ASSERT above was a temporary. That ASSERT has
  // already shown that these bytes do not give null.
  EXPECT_EQ(decodeVote(raw(vote), vote.size(), fault)->toProtoString(true), vote);
  const std::string punish = chain.punish1->toProtoString(true);
  ASSERT_NE(decodePunish(raw(punish), punish.size(), fault), nullptr) << fault;
  EXPECT_EQ(decodePunish(raw(punish), punish.size(), fault)->toProtoString(true), punish);

  const std::string block = chain.block->toProtoString(true);
  const auto read = decodeBlock(raw(block), block.size(), fault);
  ASSERT_NE(read, nullptr) << fault;
  EXPECT_EQ(read->toProtoString(true), block);
  // Beyond equal bytes, the decoded block must keep the header's hash and still pass its seal
  // check.
  EXPECT_EQ(read->getHeader()->getHash(), chain.block->getHeader()->getHash());
  EXPECT_TRUE(read->verifySeal(chain.key1.get()));
}

// The texts a node never makes, as a vote's number or proof, alone and
// inside a block: each refused.
TEST(CanonicalDecode, AVoteTextIsLowercaseHexOfOneTo64Digits) {
  const GoldenChain chain;
  const std::string digits(64, 'a');
  struct Case {
    const char* name;
    std::string text;
  };
  // Each text breaks the rule in its own way. "0x prefix" drops two digits to stay at 64
  // characters, so its length cannot be the reason for refusal, while the nine megabytes are all
  // valid digits and only too long.
  const std::vector<Case> refused = {
      {"upper case", std::string(64, 'A')},      {"0x prefix", "0x" + digits.substr(2)},
      {"doubled prefix", "0x0x" + digits},       {"upper-case prefix", "0X" + digits},
      {"a digit that is not hex", "g" + digits.substr(1)},
      {"65 digits", digits + "0"},               {"nine megabytes", std::string(9 << 20, '1')},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    // The other text stays valid, so the fault must name the field that holds the bad one.
    for (const bool asNumber : {true, false}) {
      const std::string vote = asNumber ? voteBytes(c.text, digits) : voteBytes(digits, c.text);
      const std::string fault =
          asNumber ? "vote number not canonical" : "vote proof not canonical";
      expectRefused([&](const char*& why) { return decodeVote(raw(vote), vote.size(), why); },
                    fault);
      // The block decoder must pass on the vote's own fault text unchanged.
      const std::string block = blockWithVote(chain, vote);
      expectRefused([&](const char*& why) { return decodeBlock(raw(block), block.size(), why); },
                    fault);
    }
  }
  const char* fault = nullptr;
  // Covers both ends of the allowed length, 64 digits and a single one, with 16 digits between
  // them.
  for (const std::string& text : {digits, std::string("0"), std::string("0123456789abcdef")}) {
    const std::string vote = voteBytes(text, text);
    const auto read = decodeVote(raw(vote), vote.size(), fault);
    ASSERT_NE(read, nullptr) << text;
    EXPECT_EQ(read->getNumber(), text);
  }
}

// Encodings a node never writes, though a lenient reader would take them.
TEST(CanonicalDecode, EveryOtherEncodingIsRefused) {
  const GoldenChain chain;
  const std::string digits(64, 'b');
  // The same filler fields voteBytes uses by default, kept apart so that cases can reorder, resize
  // or drop one.
  const std::string key = bytesField(2, std::string(64, '\1'));
  const std::string hash = bytesField(3, std::string(32, '\2'));
  const std::string signature = bytesField(4, std::string(64, '\3'));
  const std::string good = voteBytes(digits, digits);
  struct Case {
    const char* name;
    std::string vote;
    const char* fault;
  };
  // Each case departs from the valid vote in one respect. 87 00 still means 7, but 07 is shorter;
  // the explicit length 3 keeps the zero byte in the string. Dropping the last byte leaves the
  // proof's length prefix saying 64 with only 63 bytes following. A repeated field 6 counts as out
  // of order, so field numbers must strictly rise.
  const std::vector<Case> votes = {
      {"a field twice", good + bytesField(6, digits), "fields out of order"},
      {"fields out of order", uintField(1, 7) + hash + key + signature + bytesField(5, digits) +
                                  bytesField(6, digits),
       "fields out of order"},
      {"a varint longer than it needs", std::string("\x08\x87\x00", 3) + good.substr(2),
       "varint not in its shortest form"},
      {"a zero written", uintField(1, 0) + good.substr(2), "zero value written"},
      {"an unknown field", good + uintField(9, 1), "unknown field"},
      {"a key of 63 bytes", voteBytes(digits, digits,
                                      bytesField(2, std::string(63, '\1')) + hash + signature),
       "field of the wrong width"},
      {"no hash", voteBytes(digits, digits, key + signature), "missing field"},
      {"cut short", good.substr(0, good.size() - 1), "truncated"},
      {"a timestamp as bytes", bytesField(1, "x") + good.substr(2), "wire type of another field"},
  };
  for (const Case& c : votes) {
    SCOPED_TRACE(c.name);
    expectRefused([&](const char*& why) { return decodeVote(raw(c.vote), c.vote.size(), why); },
                  c.fault);
  }

  const std::string punish = chain.punish1->toProtoString(true);
  // One evidence entry: a 32-byte and a 64-byte field make 34 + 66 = 100 bytes, and the outer tag
  // and length bring it to 102.
  const std::string evidence =
      bytesField(8, bytesField(1, std::string(32, '\4')) + bytesField(2, std::string(64, '\5')));
  expectRefused(
      [&](const char*& why) {
        // The buffer dies when the lambda returns, but the fault is read afterwards, so the fault
        // text must not point into the decoded bytes.
        const std::string bytes = punish + evidence;
        return decodePunish(raw(bytes), bytes.size(), why);
      },
      "evidence of more than two blocks");
  // Cuts one whole entry off the end. This works only while the golden punishment ends with an
  // evidence entry of the same 102 bytes; otherwise the cut would fall inside a field and give
  // another fault.
  const std::string oneEntry = punish.substr(0, punish.size() - evidence.size());
  expectRefused(
      [&](const char*& why) { return decodePunish(raw(oneEntry), oneEntry.size(), why); },
      "evidence of fewer than two blocks");

  const std::string header = chain.block->getHeader()->toProto(true)->SerializeAsString();
  expectRefused(
      [&](const char*& why) {
        // The added field is well formed and comes last, so only its unknown number can be at
        // fault.
        const std::string bytes = header + bytesField(9, "x");
        return decodeHeader(raw(bytes), bytes.size(), why);
      },
      "unknown field");
}

// A frame of empty entries is refused from a pass over its bytes, before
// an object is built for any entry.
TEST(CanonicalDecode, ABlockOfEntriesTooSmallForTheirKindIsRefused) {
  const GoldenChain chain;
  // Already wrapped as the block's field 1, so its size is also the length of that field in an
  // encoded block.
  const std::string header = bytesField(1, chain.block->getHeader()->toProto(true)->SerializeAsString());
  struct Case {
    const char* name;
    std::string entry;
    const char* fault;
  };
  // Each entry is a tag and a zero length. The explicit size 2 is needed because a string built
  // from the bare literal would stop at the zero byte.
  const std::vector<Case> cases = {
      {"empty transactions", std::string("\x1a\x00", 2), "transaction entry too small"},
      {"empty votes", std::string("\x12\x00", 2), "vote entry too small"},
      {"empty punishments", std::string("\x22\x00", 2), "punishment entry too small"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string block = header;
    for (int i = 0; i < 100000; ++i) block += c.entry;
    expectRefused([&](const char*& why) { return decodeBlock(raw(block), block.size(), why); },
                  c.fault);
  }
  expectRefused(
      [&](const char*& why) {
        // Removes exactly the header field, since an encoded block starts with it; what remains
        // begins at the next field's tag.
        const std::string noHeader = chain.block->toProtoString(true).substr(header.size());
        return decodeBlock(raw(noHeader), noHeader.size(), why);
      },
      "missing field");
}

}  // namespace
