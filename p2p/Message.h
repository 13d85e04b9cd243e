// The peer messages as the system sees them: a packet kind, the sender's
// node address text and a payload, turned into protobuf bytes to send and
// rebuilt from the bytes peers send.
//
// MessageInterface is what sending code holds: it calls only serialized().
// Message adds the kind and the sender, TCPMessage the time to live; the
// classes of each packet kind derive from these (DiscoveryMessages.h,
// ItemMessages.h, BlockMessages.h, SyncMessages.h). A received message is
// read once: its head into an Envelope (Envelope.h), then its body by the
// class of its kind, in the one form a node writes, so that a message that
// reads (parsed()) serialises back to exactly the bytes it came from.
//
// The type rule: a kind from 1 to 13 is kept, any other value becomes 0
// (UnknownPacket), both when a message is serialised and when it is read.
//
// Messages are short-lived values: built, serialised and destroyed on one
// thread; copyable. The bytes of serialized() are a new array shared
// read-only, so one buffer may go to many sessions and datagrams.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "p2p/Envelope.h"

namespace dev {
namespace p2p {

// A serialised message: its bytes (an array shared read-only) and their number.
using SerializedMessage = std::pair<std::shared_ptr<unsigned char>, int>;

// The kind if it is one of the 13 packet kinds, otherwise 0 (UnknownPacket).
int knownType(int type);

class MessageInterface {
 public:
  virtual ~MessageInterface() = default;
  // The message's protobuf bytes, in a new array of exactly their size.
  virtual SerializedMessage serialized() const = 0;
};

class Message : public MessageInterface {
 public:
  // A message of the given kind from the sender `from` (its address text).
  Message(int type, std::string from);
  // The head as read: kind and sender; parsed() false when it did not read.
  explicit Message(const Envelope& envelope);
  // readEnvelope of the bytes, then as above; the body is not read.
  Message(const unsigned char* data, int length);
  ~Message() override = default;

  // type and from as the common head alone.
  SerializedMessage serialized() const override;

  int getType() const { return type; }
  const std::string& getFrom() const { return from; }
  // The host writes its own address text here before it sends.
  void setFrom(std::string text) { from = std::move(text); }
  // False when received bytes did not read as this object's message in its
  // one form; such a message must be dropped, not acted on. Always true for
  // a message built to be sent.
  bool parsed() const { return why == nullptr; }
  // Why it did not read (a static text), or null.
  const char* fault() const { return why; }

 protected:
  // Records a fault of the received bytes; the first one holds.
  void noteFault(const char* text) {
    if (why == nullptr) why = text;
  }

  int type;
  std::string from;

 private:
  const char* why = nullptr;
};

class TCPMessage : public Message {
 public:
  // A TCP message of the given kind; ttl 0.
  TCPMessage(int type, std::string from);
  // The head as read; ttl 0 (each kind reads its own body).
  explicit TCPMessage(const Envelope& envelope);
  // The head, then ttl when the body begins with it (field 3, a varint);
  // the rest of the body is not read.
  TCPMessage(const unsigned char* data, int length);
  ~TCPMessage() override = default;

  // type, from and ttl as the head alone.
  SerializedMessage serialized() const override;

  uint32_t getTtl() const { return ttl; }
  // Every sender writes 0 except the vote broadcast, which writes 1.
  void setTtl(uint32_t value) { ttl = value; }

 protected:
  uint32_t ttl = 0;
};

}  // namespace p2p
}  // namespace dev
