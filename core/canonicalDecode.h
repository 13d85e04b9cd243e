// The chain objects as peers send them: each read in one pass straight from
// its bytes, without an intermediate message object, and only in the form a
// node writes (WireReader.h), so that what is accepted encodes back to
// exactly the bytes that were hashed and signed.
//
// The rules beyond the reader's, in every sealed object:
//  - only the schema's fields, each with its wire type; no zero integer and
//    no empty byte string written (the encoders leave them out);
//  - keys, hashes and signatures present and exactly 64, 32 and 64 bytes
//    (the encoders always write them, zero or not);
//  - a vote's number and proof: 1 to 64 lowercase hex digits, no prefix
//    (a node makes 64); genesis votes are read from the genesis file, not
//    here, and keep their lenient reading;
//  - a punishment: no field 7, exactly two evidence entries (what a node
//    makes from the two blocks it found at one height);
//  - a block: the header present, then its votes, transactions and
//    punishments; every item's entry is checked against the smallest size
//    its kind can have in a pass over the bytes before any item is built,
//    so a frame of millions of empty entries costs no memory, and what is
//    built takes at most kDecodedPerWireByte times the bytes it came from.
// The stored blocks are the ledger's own and are read through protobuf
// (Block(const std::string&)), which keeps every text as stored.
//
// Each decoder returns null, with `fault` naming the first fault (a static
// text), when the bytes are not that object in that form; it never reads
// beyond `size` bytes, and throws only std::bad_alloc. Pure; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/Block.h"
#include "core/Blockheader.h"
#include "core/Punish.h"
#include "core/Transaction.h"
#include "core/Vote.h"

namespace dev {
namespace core {

// The memory a decoded block or item holds, at most, per byte it was read
// from (a vote of the smallest size takes about 1.6 times its bytes).
constexpr std::size_t kDecodedPerWireByte = 2;
// The longest number or proof text a vote may carry: what a node makes.
constexpr std::size_t kVoteTextDigits = 64;

std::shared_ptr<Transaction> decodeTransaction(const uint8_t* data, std::size_t size,
                                               const char*& fault);
std::shared_ptr<Vote> decodeVote(const uint8_t* data, std::size_t size, const char*& fault);
std::shared_ptr<Punish> decodePunish(const uint8_t* data, std::size_t size, const char*& fault);
std::shared_ptr<Blockheader> decodeHeader(const uint8_t* data, std::size_t size,
                                          const char*& fault);
std::shared_ptr<Block> decodeBlock(const uint8_t* data, std::size_t size, const char*& fault);

// Whether a vote's number or proof text is in the form a node makes.
bool canonicalVoteText(const uint8_t* text, std::size_t size);

}  // namespace core
}  // namespace dev
