// The peer messages as the system sees them: a packet kind, the sender's
// node address text and a payload, turned into protobuf bytes to send and
// rebuilt from the bytes peers send.
//
// MessageInterface is what sending code holds: it calls only serialized().
// Message adds the kind and the sender, TCPMessage the time to live; the
// classes of each packet kind derive from these (DiscoveryMessages.h,
// ItemMessages.h, BlockMessages.h, SyncMessages.h). A received message is
// read head first: as Message (kind, sender), then TCPMessage (ttl), then as
// its own kind.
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
  // Reads the bytes as the common head: the kind (after the type rule) and
  // the sender. Bytes that do not parse leave parsed() false.
  Message(const unsigned char* data, int length);
  ~Message() override = default;

  // type and from as the common head alone.
  SerializedMessage serialized() const override;

  int getType() const { return type; }
  const std::string& getFrom() const { return from; }
  // The host writes its own address text here before it sends.
  void setFrom(std::string text) { from = std::move(text); }
  // False when received bytes did not parse as one of the messages this
  // object read them as; such a message must be dropped, not acted on.
  // Always true for a message built to be sent.
  bool parsed() const { return parseOk; }

 protected:
  // Records the verdict of one more parse of the received bytes.
  void noteParse(bool ok) { parseOk = parseOk && ok; }

  int type;
  std::string from;

 private:
  bool parseOk = true;
};

class TCPMessage : public Message {
 public:
  // A TCP message of the given kind; ttl 0.
  TCPMessage(int type, std::string from);
  // Reads the head as Message does, then the same bytes for ttl.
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
