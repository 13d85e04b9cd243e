// Bench support for the host's TCP side: free loopback ports, plain
// blocking sockets that dial a node and speak the handshake, and a started
// host with its channels whose transactions are counted by a consumer
// thread (the node's peer messages read them; the other channels are
// closed, so their items are dropped).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "core/Transaction.h"
#include "crypto/SKey.h"
#include "node/PeerMessages.h"
#include "p2p/Handshake.h"
#include "p2p/Host.h"

namespace bench {

inline uint16_t freePort(int type) {
  const int fd = socket(AF_INET, type, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// A connected socket to 127.0.0.1:port, or -1.
inline int connectTo(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

inline bool sendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// "enode://<id>@127.0.0.1:4000".
inline std::string textOf(const dev::utils::bytes<64>& id) {
  return "enode://" + id.toString() + "@127.0.0.1:4000";
}

// Dials the node as `id` and waits for the acknowledgment; the socket, or
// -1 when the node did not answer.
inline int handshake(uint16_t port, const dev::utils::bytes<64>& id) {
  const int fd = connectTo(port);
  if (fd < 0) return -1;
  std::string ack(dev::p2p::Handshake::ack.size(), '\0');
  if (!sendAll(fd, textOf(id)) ||
      recv(fd, &ack[0], ack.size(), MSG_WAITALL) != static_cast<ssize_t>(ack.size())) {
    close(fd);
    return -1;
  }
  return fd;
}

// A frame as the protocol writes it: header, payload, CR LF.
inline std::string frameOf(const std::string& payload) {
  const std::size_t length = payload.size() + 2;
  return std::string{'\x76', static_cast<char>(length >> 16), static_cast<char>(length >> 8),
                     static_cast<char>(length)} +
         payload + "\r\n";
}

// A started host on free ports.
struct LoopbackNode {
  LoopbackNode() : tcpPort(freePort(SOCK_STREAM)) {
    key.randomInit();
    messages.newBlockChannel.close();
    messages.blockInvChannel.close();
    messages.getBlockChannel.close();
    messages.voteChannel.close();
    messages.punishChannel.close();
    messages.requestSyncChannel.close();
    messages.responseSyncChannel.close();
    messages.syncBlockChannel.close();
    host = std::make_unique<dev::p2p::Host>(key.getPublicKey(), std::vector<std::string>(), tcpPort,
                                            freePort(SOCK_DGRAM), &key, &messages, &stopFlag);
    host->start_network();
    consumer = std::thread([this] {
      std::vector<dev::p2p::PeerInput<std::shared_ptr<dev::core::Transaction>>> batch;
      while (messages.transactionQueue.popBatch(batch, 256)) taken += batch.size();
    });
  }
  ~LoopbackNode() {
    messages.transactionQueue.close();
    consumer.join();
  }

  dev::crypto::SKey key;
  std::atomic<bool> stopFlag{false};
  // Declared before the host, which hands it messages until it goes.
  dev::node::PeerMessages messages;
  const uint16_t tcpPort;
  std::unique_ptr<dev::p2p::Host> host;
  std::atomic<uint64_t> taken{0};  // transactions received
  std::thread consumer;
};

}  // namespace bench
