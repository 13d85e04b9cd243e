// The discovery messages, one per UDP datagram: liveness ping and pong, the
// node lookup (its target is the sender itself) and the neighbours answer.
// Built by the discovery table and the datagram handler, read by the
// datagram handler. Values, copyable; see Message.h for threads.
#pragma once

#include <string>
#include <vector>

#include "p2p/Message.h"

namespace dev {
namespace p2p {

class PingMsg : public Message {
 public:
  // Kind 1, PingPacket.
  explicit PingMsg(std::string from);
  // The body of a received message; its head is the envelope's.
  explicit PingMsg(const Envelope& envelope);
  // readEnvelope of the bytes, then as above.
  PingMsg(const unsigned char* data, int length);
  SerializedMessage serialized() const override;
};

class PongMsg : public Message {
 public:
  // Kind 2, PongPacket.
  explicit PongMsg(std::string from);
  // The body of a received message; its head is the envelope's.
  explicit PongMsg(const Envelope& envelope);
  // readEnvelope of the bytes, then as above.
  PongMsg(const unsigned char* data, int length);
  SerializedMessage serialized() const override;
};

class FindnodeMsg : public Message {
 public:
  // Kind 3, FindnodePacket.
  explicit FindnodeMsg(std::string from);
  // The body of a received message; its head is the envelope's.
  explicit FindnodeMsg(const Envelope& envelope);
  // readEnvelope of the bytes, then as above.
  FindnodeMsg(const unsigned char* data, int length);
  SerializedMessage serialized() const override;
};

class NeighborsMsg : public Message {
 public:
  // Kind 4, NeighborsPacket: node address texts, written in vector order.
  NeighborsMsg(std::string from, std::vector<std::string> neighbors);
  // Reads the head, then the neighbours' texts in order.
  // The body of a received message; its head is the envelope's.
  explicit NeighborsMsg(const Envelope& envelope);
  // readEnvelope of the bytes, then as above.
  NeighborsMsg(const unsigned char* data, int length);
  SerializedMessage serialized() const override;

  const std::vector<std::string>& getNeighbors() const { return neighbors; }

 private:
  std::vector<std::string> neighbors;
};

}  // namespace p2p
}  // namespace dev
