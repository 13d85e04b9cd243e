// The TCP messages that carry one sealed block-body item to every session:
// a transaction, a vote or a punishment. Built by the host's broadcast
// threads, read by the session packet loop. Values, copyable (the item is
// shared, never copied); see Message.h for threads.
//
// The item must be set (not null) before a message is serialised. A
// received message that does not read (parsed() false) holds no item.
#pragma once

#include <memory>
#include <string>

#include "p2p/Message.h"

namespace dev {
namespace core {
class Punish;
class Transaction;
class Vote;
}  // namespace core

namespace p2p {

class NewTransactionMsg : public TCPMessage {
 public:
  // Kind 5, NewTransactionPacket.
  NewTransactionMsg(std::string from, std::shared_ptr<core::Transaction> transaction);
  // The body of a received message; its head is the envelope's.
  explicit NewTransactionMsg(const Envelope& envelope);
  // readEnvelope of the bytes, then as above.
  NewTransactionMsg(const unsigned char* data, int length);
  // type, from, ttl and the transaction in its sealed form.
  SerializedMessage serialized() const override;

  const std::shared_ptr<core::Transaction>& getTransaction() const { return transaction; }

 private:
  std::shared_ptr<core::Transaction> transaction;
};

class NewVoteMsg : public TCPMessage {
 public:
  // Kind 6, NewVotePacket.
  NewVoteMsg(std::string from, std::shared_ptr<core::Vote> vote);
  // The body of a received message; its head is the envelope's.
  explicit NewVoteMsg(const Envelope& envelope);
  // readEnvelope of the bytes, then as above.
  NewVoteMsg(const unsigned char* data, int length);
  // type, from, ttl and the vote in its sealed form.
  SerializedMessage serialized() const override;

  const std::shared_ptr<core::Vote>& getVote() const { return vote; }

 private:
  std::shared_ptr<core::Vote> vote;
};

class NewPunishMsg : public TCPMessage {
 public:
  // Kind 8, NewPunishPacket.
  NewPunishMsg(std::string from, std::shared_ptr<core::Punish> punish);
  // The body of a received message; its head is the envelope's.
  explicit NewPunishMsg(const Envelope& envelope);
  // readEnvelope of the bytes, then as above.
  NewPunishMsg(const unsigned char* data, int length);
  // type, from, ttl and the punishment in its sealed form.
  SerializedMessage serialized() const override;

  const std::shared_ptr<core::Punish>& getPunish() const { return punish; }

 private:
  std::shared_ptr<core::Punish> punish;
};

}  // namespace p2p
}  // namespace dev
