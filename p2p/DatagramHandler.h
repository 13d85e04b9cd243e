// The protocol engine of node discovery: acts on each received datagram.
// A Ping is answered with a Pong and marks its sender as seen, a Pong marks
// its sender as seen, a Findnode is answered with the nearest known nodes,
// and a Neighbors answer to this node's own recent Findnode gets its unknown
// nodes pinged: together at most 16 per Findnode sent, and only nodes the
// table's diversity rules would admit. Datagrams that do not parse, senders
// without a usable id (zero, own, or an unreadable text) and senders whose
// source port is not the UDP port their text names are dropped. The lines
// that unreadable messages and address texts cause are bounded per source
// address and in all (kDatagramLinesPerSource, kDatagramLinesPerWindow).
//
// Discovery is unauthenticated: a sender's id is taken from the address text
// it wrote, and its address from the datagram's source.
//
// The host's UDP dispatch thread is the only caller, so datagrams are handled
// one after another; everything sent goes through the table's sendPackage
// (the UDP send thread, or a test's sink). Neither copyable nor movable.
#pragma once

#include <optional>
#include <string>

#include "p2p/Message.h"
#include "p2p/NodeInfo.h"
#include "p2p/Table.h"
#include "p2p/UDP.h"

namespace dev {
namespace p2p {

class DatagramHandler {
 public:
  // Works on `table` (its selfInfo, key and send path), which outlives it.
  explicit DatagramHandler(Table* table);
  DatagramHandler(const DatagramHandler&) = delete;
  DatagramHandler& operator=(const DatagramHandler&) = delete;

  // Handles one datagram of `data` bytes from ip:port. Throws nothing on bad
  // input; a dropped datagram leaves no trace except the bounded log lines
  // of unreadable messages and address texts.
  void handle_udp_package(const SerializedMessage& data, const std::string& ip, int port);

 private:
  void answerPing(const std::shared_ptr<Node>& sender, const std::string& ip, int port);
  void answerFindnode(const std::shared_ptr<Node>& sender, const std::string& ip, int port);
  void pingNeighbors(const SerializedMessage& data, const std::string& ip, int port);
  void reply(const MessageInterface& message, const std::string& ip, int port);
  // The text's identity; empty (with a bounded "Invalid nodeInfo" line) when
  // it does not parse.
  std::optional<NodeInfo> readText(const std::string& text, const std::string& source);
  // Whether the message parsed; otherwise a bounded "Dropped unreadable
  // message" line.
  bool readable(const Message& message, const std::string& source);

  Table* table;
  utils::LogLimit logLimit{"discovery datagram", kDatagramLinesPerSource, kDatagramLinesPerWindow};
};

// The UDP dispatch loop: hands every package of the UDP object's
// receiveChannel to the handler, one at a time, until the channel is closed.
// The body of the host's UDP dispatch thread.
void dispatchDatagrams(UDP* udp, DatagramHandler* handler);

}  // namespace p2p
}  // namespace dev
