/*
 * Reads a block from its protobuf message, writes the same form straight into one buffer, and
 * seals and checks it. The size functions and the encoding functions are pairs: the first set the
 * buffer's length, the second fill it without a bounds check, so a change to one side needs the
 * same change to the other. Sealing and checking both hash the form without the header's hash and
 * signature, so the hash is the same before and after sealing.
 */
#include "core/Block.h"

#include "core/protoWire.h"

namespace dev {
namespace core {

namespace {

// Items inside a block are always in their sealed form.
template <class List>
std::size_t listSize(const List& list) {
  std::size_t size = 0;
  for (const auto& item : list) size += wire::messageFieldSize(item->encodedSize(true));
  return size;
}

// An empty list writes nothing, as listSize counts nothing for it; the result points just past the
// last byte written, where the next field begins.
template <class List>
char* putList(char* out, unsigned field, const List& list) {
  for (const auto& item : list) {
    out = wire::putMessageHead(out, field, item->encodedSize(true));
    out = item->encodeTo(out, true);
  }
  return out;
}

template <class List>
bool allSealsVerify(const List& list, const crypto::KeyFace* key) {
  for (const auto& item : list)
    if (!item->verifySeal(key)) return false;
  return true;
}

template <class List>
bool allWellFormed(const List& list) {
  for (const auto& item : list)
    if (!item->wellFormed()) return false;
  return true;
}

template <class List>
Json::Value listJson(const List& list) {
  // append turns a null value into an array, so only an empty list stays null.
  Json::Value json(Json::nullValue);
  for (const auto& item : list) json.append(item->toJson());
  return json;
}

}  // namespace

Block::Block(const BlockProto& proto) {
  fromProto(proto);
}

Block::Block(const std::string& bytes) {
  BlockProto proto;
  // A failed parse can leave some fields read; a header is still built from them, so the accessors
  // work, while wellFormed keeps refusing the block.
  unparsed = !proto.ParseFromString(bytes);
  fromProto(proto);
}

// Replaces the header but appends to the lists, so running it twice on one block would list the
// items twice.
void Block::fromProto(const BlockProto& proto) {
  header = std::make_shared<Blockheader>(proto.header());
  transactions.reserve(transactions.size() + proto.transactions_size());
  for (const auto& item : proto.transactions())
    transactions.push_back(std::make_shared<Transaction>(item));
  votes.reserve(votes.size() + proto.votes_size());
  for (const auto& item : proto.votes()) votes.push_back(std::make_shared<Vote>(item));
  punishes.reserve(punishes.size() + proto.punishes_size());
  for (const auto& item : proto.punishes()) punishes.push_back(std::make_shared<Punish>(item));
}

std::unique_ptr<BlockProto> Block::toProto(const bool& withSeal) const {
  auto proto = std::make_unique<BlockProto>();
  if (header) proto->set_allocated_header(header->toProto(withSeal).release());
  for (const auto& item : transactions)
    proto->mutable_transactions()->AddAllocated(item->toProto(true).release());
  for (const auto& item : votes)
    proto->mutable_votes()->AddAllocated(item->toProto(true).release());
  for (const auto& item : punishes)
    proto->mutable_punishes()->AddAllocated(item->toProto(true).release());
  return proto;
}

std::size_t Block::encodedSize(bool withSeal) const {
  std::size_t size = header ? wire::messageFieldSize(header->encodedSize(withSeal)) : 0;
  return size + listSize(votes) + listSize(transactions) + listSize(punishes);
}

char* Block::encodeTo(char* out, bool withSeal) const {
  if (header) {
    out = wire::putMessageHead(out, 1, header->encodedSize(withSeal));
    out = header->encodeTo(out, withSeal);
  }
  // Fields go out by ascending number, as protobuf writes a message; the hash is taken over these
  // bytes, so another order would change it.
  out = putList(out, 2, votes);
  out = putList(out, 3, transactions);
  return putList(out, 4, punishes);
}

std::string Block::toProtoString(const bool& withSeal) const {
  std::string out(encodedSize(withSeal), '\0');
  encodeTo(&out[0], withSeal);
  return out;
}

utils::bytes<32> Block::calculateHash(const crypto::KeyFace* key) const {
  // Hash input of a large block: one uninitialised buffer, written once.
  const std::size_t size = encodedSize(false);
  std::unique_ptr<char[]> buffer(new char[size]);
  encodeTo(buffer.get(), false);
  return key->hash(buffer.get(), size);
}

// The key signs the hash just set, so the hash comes first. The proposer key is not set here: it
// must already be in the header and match the signing key, or headerSignatureHolds fails.
void Block::seal(const crypto::KeyFace* key) const {
  header->setHash(calculateHash(key));
  header->setSignature(key->sign(header->getHash()));
}

bool Block::verifySeal(const crypto::KeyFace* key) const {
  // hashMatches comes first because it also refuses a block without a header, which
  // headerSignatureHolds would dereference.
  return hashMatches(key) && headerSignatureHolds(key) && verifyVotesSeal(key) &&
         verifyPunishesSeal(key) && verifyTransactionsSeal(key);
}

bool Block::hashMatches(const crypto::KeyFace* key) const {
  return wellFormed() && calculateHash(key) == header->getHash();
}

// Checks the signature over the hash the header names, not a recomputed one, so it speaks for the
// content only after hashMatches.
bool Block::headerSignatureHolds(const crypto::KeyFace* key) const {
  return key->verifyExternal(header->getSignature(), header->getHash(),
                             header->getProposerPubKey());
}

bool Block::verifyVotesSeal(const crypto::KeyFace* key) const {
  return allSealsVerify(votes, key);
}

bool Block::verifyPunishesSeal(const crypto::KeyFace* key) const {
  return allSealsVerify(punishes, key);
}

bool Block::verifyTransactionsSeal(const crypto::KeyFace* key) const {
  return allSealsVerify(transactions, key);
}

bool Block::wellFormed() const {
  return !unparsed && header && header->wellFormed() && allWellFormed(votes) &&
         allWellFormed(transactions) && allWellFormed(punishes);
}

// Needs a header but not a well-formed block, so a refused block can still be logged.
std::string Block::info() const {
  // The first 4 hash bytes between "#" and "…", in cyan for the terminal.
  return " height: " + std::to_string(header->getHeight()) +
         ", index: " + std::to_string(header->getIndex()) +
         ", votes count: " + std::to_string(votes.size()) +
         ", transaction count: " + std::to_string(transactions.size()) +
         ", punish count: " + std::to_string(punishes.size()) + ", hash: \x1b[36m#" +
         header->getHash().toString(false).substr(0, 8) + "\xe2\x80\xa6\x1b[0m";
}

Json::Value Block::toJson() const {
  Json::Value json(Json::objectValue);
  json["header"] = header->toJson();
  json["votes"] = listJson(votes);
  json["transactions"] = listJson(transactions);
  json["punishes"] = listJson(punishes);
  return json;
}

}  // namespace core
}  // namespace dev
