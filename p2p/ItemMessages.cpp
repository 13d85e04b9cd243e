/*
 * Turns a transaction, vote or punishment into the bytes of its packet and back. For received
 * bytes, readEnvelope takes the head, the envelope constructor passes it to TCPMessage, and
 * readItemBody then fills ttl and the item using the decoder for that kind. For sending,
 * serialized() writes the head, ttl and item into the kind's own proto. The three classes follow
 * the same steps, so a change to one usually belongs in all.
 */
#include "p2p/ItemMessages.h"

#include "core/Punish.h"
#include "core/Transaction.h"
#include "core/Vote.h"
#include "core/canonicalDecode.h"
#include "p2p/readBody.h"
#include "p2p/serializeProto.h"

namespace dev {
namespace p2p {

NewTransactionMsg::NewTransactionMsg(std::string from,
                                     std::shared_ptr<core::Transaction> transaction)
    : TCPMessage(NewTransactionPacket, std::move(from)), transaction(std::move(transaction)) {}

NewTransactionMsg::NewTransactionMsg(const Envelope& envelope) : TCPMessage(envelope) {
  // The body is read only after a good head. A null result from readItemBody leaves parsed() true,
  // because noteFault then stores null over null.
  if (parsed()) noteFault(readItemBody(envelope, core::decodeTransaction, ttl, transaction));
  // Runs after both reads, so a fault in the head or the body leaves no item behind.
  if (!parsed()) transaction.reset();
}

NewTransactionMsg::NewTransactionMsg(const unsigned char* data, int length)
    : NewTransactionMsg(readEnvelope(data, length)) {}

SerializedMessage NewTransactionMsg::serialized() const {
  NewTransactionMessageProto proto;
  setHead(proto, type, from);
  proto.set_ttl(ttl);
  // release() gives up ownership and set_allocated_transaction takes it, so proto frees the item
  // when it goes out of scope.
  proto.set_allocated_transaction(transaction->toProto(true).release());
  return serializeProto(proto);
}

NewVoteMsg::NewVoteMsg(std::string from, std::shared_ptr<core::Vote> vote)
    : TCPMessage(NewVotePacket, std::move(from)), vote(std::move(vote)) {}

NewVoteMsg::NewVoteMsg(const Envelope& envelope) : TCPMessage(envelope) {
  if (parsed()) noteFault(readItemBody(envelope, core::decodeVote, ttl, vote));
  if (!parsed()) vote.reset();
}

NewVoteMsg::NewVoteMsg(const unsigned char* data, int length)
    : NewVoteMsg(readEnvelope(data, length)) {}

SerializedMessage NewVoteMsg::serialized() const {
  NewVoteMessageProto proto;
  setHead(proto, type, from);
  proto.set_ttl(ttl);
  proto.set_allocated_vote(vote->toProto(true).release());
  return serializeProto(proto);
}

NewPunishMsg::NewPunishMsg(std::string from, std::shared_ptr<core::Punish> punish)
    : TCPMessage(NewPunishPacket, std::move(from)), punish(std::move(punish)) {}

NewPunishMsg::NewPunishMsg(const Envelope& envelope) : TCPMessage(envelope) {
  if (parsed()) noteFault(readItemBody(envelope, core::decodePunish, ttl, punish));
  if (!parsed()) punish.reset();
}

NewPunishMsg::NewPunishMsg(const unsigned char* data, int length)
    : NewPunishMsg(readEnvelope(data, length)) {}

SerializedMessage NewPunishMsg::serialized() const {
  NewPunishMessageProto proto;
  setHead(proto, type, from);
  proto.set_ttl(ttl);
  proto.set_allocated_punish(punish->toProto(true).release());
  return serializeProto(proto);
}

}  // namespace p2p
}  // namespace dev
