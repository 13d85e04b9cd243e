// Shared fixtures of the chain-core tests: node keys from fixed private keys
// and the chain objects that tests/core/golden.py also builds (same values),
// so that their encodings and hashes can be checked against its bytes.
#pragma once

#include <memory>
#include <string>

#include "core/Block.h"
#include "core/Punish.h"
#include "core/Transaction.h"
#include "core/Vote.h"
#include "crypto/KeyFace.h"
#include "crypto/Keystore.h"
#include "proto/class.pb.h"
#include "utils/bytes.h"

namespace fixture {

using dev::utils::bytes;

// The two private keys of golden.py.
inline const char* const kPrivate1 =
    "1111111111111111111111111111111111111111111111111111111111111111";
inline const char* const kPrivate2 =
    "2222222222222222222222222222222222222222222222222222222222222222";

inline std::unique_ptr<dev::crypto::KeyFace> keyFrom(const char* privateHex) {
  // newKey() hands over a raw pointer that the caller owns, so it goes straight into the
  // unique_ptr. Each call makes a separate key object.
  std::unique_ptr<dev::crypto::KeyFace> key(dev::crypto::newKey());
  key->setPrivateKey(bytes<32>(privateHex));
  return key;
}

inline std::string unhex(const std::string& hex) {
  std::string raw;
  // Two digits make one byte, and an odd last digit is dropped: "abc" gives the single byte 0xab.
  // A pair that does not start like a number makes std::stoi throw.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    raw.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return raw;
}

inline std::string hexOf(const std::string& raw) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  // The unsigned type matters: a signed char above 0x7f would shift to a negative index. As it is,
  // 0xf5 gives 15 and 5, hence "f5".
  for (unsigned char c : raw) {
    hex.push_back(digits[c >> 4]);
    hex.push_back(digits[c & 0x0f]);
  }
  return hex;
}

inline bytes<64> filled64(unsigned char value) {
  bytes<64> out;
  for (std::size_t i = 0; i < 64; ++i) out[i] = value;
  return out;
}

inline bytes<32> filled32(unsigned char value) {
  bytes<32> out;
  for (std::size_t i = 0; i < 32; ++i) out[i] = value;
  return out;
}

// An unsealed transaction with a chosen timestamp (the protobuf reader is the
// one way to set it), every fixed-width field at its width.
inline std::shared_ptr<dev::core::Transaction> transaction(uint64_t timestamp,
                                                           const bytes<64>& data) {
  TransactionProto proto;
  proto.set_timestamp(timestamp);
  // Zeros of the right width stand in the three fields that seal() later fills. Left unset, they
  // would be empty and the item would count as malformed.
  proto.set_publickey(bytes<64>().toRaw());
  proto.set_hash(bytes<32>().toRaw());
  proto.set_signature(bytes<64>().toRaw());
  proto.set_data(data.toRaw());
  return std::make_shared<dev::core::Transaction>(proto);
}

// Going through the message lets the caller choose number and proof, which the constructor taking
// a key draws at random.
inline std::shared_ptr<dev::core::Vote> vote(uint64_t timestamp, const std::string& number,
                                             const std::string& proof) {
  VoteProto proto;
  proto.set_timestamp(timestamp);
  proto.set_publickey(bytes<64>().toRaw());
  proto.set_hash(bytes<32>().toRaw());
  proto.set_signature(bytes<64>().toRaw());
  proto.set_number(number);
  proto.set_proof(proof);
  return std::make_shared<dev::core::Vote>(proto);
}

// The sealed items and block of golden.py.
struct GoldenChain {
  // Both keys are initialised before the constructor body runs, which already seals with them.
  std::unique_ptr<dev::crypto::KeyFace> key1 = keyFrom(kPrivate1);
  std::unique_ptr<dev::crypto::KeyFace> key2 = keyFrom(kPrivate2);
  std::shared_ptr<dev::core::Transaction> tx1;
  std::shared_ptr<dev::core::Transaction> tx0;
  std::shared_ptr<dev::core::Vote> vote1;
  std::shared_ptr<dev::core::Punish> punish1;
  std::shared_ptr<dev::core::Block> block;

  // The order of the steps counts: the block hash covers its items whole, signatures included, so
  // every item is sealed before the block is.
  GoldenChain() {
    bytes<64> data;
    // The bytes 0 to 63 all differ, so a swapped or shifted byte changes the encoding.
    for (std::size_t i = 0; i < 64; ++i) data[i] = static_cast<unsigned char>(i);
    tx1 = transaction(0x5F5E1000, data);
    tx1->seal(key1.get());
    tx0 = transaction(0, bytes<64>());
    tx0->seal(key2.get());
    // Both texts are 64 hex digits long: 2 * 32 and 16 * 4.
    vote1 = vote(0x5F5E1001, repeat("ab", 32), repeat("0123456789abcdef", 4));
    vote1->seal(key2.get());

    punish1 = std::make_shared<dev::core::Punish>(filled32(0xa1), filled64(0xb1), filled32(0xa2),
                                                  filled64(0xb2));
    punish1->setHeight(7);
    punish1->setSuspectPublicKey(key2->getPublicKey());
    // This replaces the object by a copy read back from its message, so height and suspect key
    // must be set before it, and the seal must come after it to cover the new timestamp.
    punish1 = withTimestamp(*punish1, 0x5F5E1002);
    punish1->seal(key1.get());

    block = std::make_shared<dev::core::Block>();
    auto header = std::make_shared<dev::core::Blockheader>(12, 9, key1->getPublicKey());
    header->setParentHash(filled32(0x5a));
    header->setExtraData(repeat("deadbeef", 8));
    header->setTimestamp(0x5F5E1003);
    block->setHeader(header);
    block->setVotes({vote1});
    // tx1 stands before tx0 although its timestamp is later; the block hash depends on this order.
    block->setTransactions({tx1, tx0});
    block->setPunishes({punish1});
    block->seal(key1.get());
  }

  static std::string repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
  }

  // The same punishment with another timestamp, through its protobuf form.
  static std::shared_ptr<dev::core::Punish> withTimestamp(const dev::core::Punish& item,
                                                          uint64_t timestamp) {
    // The change is made on a message built from the item, so the item passed in keeps its
    // timestamp.
    auto proto = item.toProto(true);
    proto->set_timestamp(timestamp);
    return std::make_shared<dev::core::Punish>(*proto);
  }
};

}  // namespace fixture
