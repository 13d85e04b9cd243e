#include "p2p/ItemMessages.h"

#include "core/Punish.h"
#include "core/Transaction.h"
#include "core/Vote.h"
#include "p2p/serializeProto.h"

namespace dev {
namespace p2p {

NewTransactionMsg::NewTransactionMsg(std::string from,
                                     std::shared_ptr<core::Transaction> transaction)
    : TCPMessage(NewTransactionPacket, std::move(from)), transaction(std::move(transaction)) {}

NewTransactionMsg::NewTransactionMsg(const unsigned char* data, int length)
    : TCPMessage(data, length) {
  NewTransactionMessageProto proto;
  noteParse(parseProto(proto, data, length));
  transaction = std::make_shared<core::Transaction>(proto.transaction());
}

SerializedMessage NewTransactionMsg::serialized() const {
  NewTransactionMessageProto proto;
  setHead(proto, type, from);
  proto.set_ttl(ttl);
  proto.set_allocated_transaction(transaction->toProto(true).release());
  return serializeProto(proto);
}

NewVoteMsg::NewVoteMsg(std::string from, std::shared_ptr<core::Vote> vote)
    : TCPMessage(NewVotePacket, std::move(from)), vote(std::move(vote)) {}

NewVoteMsg::NewVoteMsg(const unsigned char* data, int length) : TCPMessage(data, length) {
  NewVoteMessageProto proto;
  noteParse(parseProto(proto, data, length));
  vote = std::make_shared<core::Vote>(proto.vote());
}

SerializedMessage NewVoteMsg::serialized() const {
  NewVoteMessageProto proto;
  setHead(proto, type, from);
  proto.set_ttl(ttl);
  proto.set_allocated_vote(vote->toProto(true).release());
  return serializeProto(proto);
}

NewPunishMsg::NewPunishMsg(std::string from, std::shared_ptr<core::Punish> punish)
    : TCPMessage(NewPunishPacket, std::move(from)), punish(std::move(punish)) {}

NewPunishMsg::NewPunishMsg(const unsigned char* data, int length) : TCPMessage(data, length) {
  NewPunishMessageProto proto;
  noteParse(parseProto(proto, data, length));
  punish = std::make_shared<core::Punish>(proto.punish());
}

SerializedMessage NewPunishMsg::serialized() const {
  NewPunishMessageProto proto;
  setHead(proto, type, from);
  proto.set_ttl(ttl);
  proto.set_allocated_punish(punish->toProto(true).release());
  return serializeProto(proto);
}

}  // namespace p2p
}  // namespace dev
