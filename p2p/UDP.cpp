#include "p2p/UDP.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include <arpa/inet.h>
#include <glog/logging.h>
#include <sys/socket.h>

#include "utils/logText.h"

namespace dev {
namespace p2p {

namespace {

// The system's text of an error number; safe on any thread.
std::string errorText(int error) {
  char buffer[256];
  return ::strerror_r(error, buffer, sizeof buffer);
}

std::shared_ptr<unsigned char> newBytes(int length) {
  return std::shared_ptr<unsigned char>(new unsigned char[length],
                                        std::default_delete<unsigned char[]>());
}

}  // namespace

UDP::UDP(uint16_t port) : sock(SOCK_DGRAM, true, port) {}

UDP::~UDP() {
  wakeReceiver();
  // Ends a push still pending when nobody consumes (stop_receiving was not
  // called): its package is dropped.
  receiveChannel.close();
  if (receiveThread.joinable()) receiveThread.join();
  sendChannel.close();
  if (sendThread.joinable()) sendThread.join();
  if (fd >= 0 && ::fcntl(fd, F_GETFL) != -1) ::close(fd);
}

void UDP::wakeReceiver() {
  stopping = true;
  // A receive blocked in the socket then returns 0 at once.
  if (fd >= 0) ::shutdown(fd, SHUT_RD);
}

void UDP::stop_receiving() {
  wakeReceiver();
  if (receiveThread.joinable()) receiveThread.join();
}

void UDP::start_receiving() {
  send_data_loop();
  receiveThread = std::thread([this] { receive_data_loop(); });
}

bool UDP::send(udp_package package) {
  return sendChannel.push(std::move(package)) == boost::fibers::channel_op_status::success;
}

void UDP::send_data_loop() {
  sendThread = std::thread([this] {
    udp_package package;
    while (sendChannel.pop(package) == boost::fibers::channel_op_status::success) {
      sendOne(package);
      package = udp_package{};
    }
  });
}

void UDP::sendOne(const udp_package& package) {
  sockaddr_in destination{};
  destination.sin_family = AF_INET;
  destination.sin_addr.s_addr = ::inet_addr(package.ip.c_str());
  destination.sin_port = htons(package.port);
  const int length = package.data.second;
  if (length > maxDatagramSize) {
    LOG(ERROR) << "Package Too Large, size: " << length;
    return;
  }
  const ssize_t sent =
      ::sendto(fd, package.data.first.get(), static_cast<size_t>(length), 0,
               reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
  if (sent > 0 || !sendLogLimit.allow(package.ip)) return;
  LOG(ERROR) << "udp fd: " << fd << ",发送失败，错误原因：" << errorText(errno)
             << ", addr: " << utils::forLog(package.ip) << ":" << package.port;
  std::printf("Unreadable address: %X\n", destination.sin_addr.s_addr);
  std::fflush(stdout);
}

void UDP::receive_data_loop() {
  std::vector<unsigned char> buffer(maxDatagramSize);
  while (!stopping) {
    std::memset(buffer.data(), 0, buffer.size());
    sockaddr_in source{};
    iovec part{buffer.data(), buffer.size()};
    msghdr header{};
    header.msg_name = &source;
    header.msg_namelen = sizeof source;
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    const ssize_t received = ::recvmsg(fd, &header, 0);
    if (received < 0) {
      // A signal is no reason to stop discovery; a closed socket is.
      if (errno == EBADF) return;
      continue;  // EINTR, the receive time-out and other errors: wait again
    }
    // Empty datagrams carry nothing; a cut one would be parsed wrongly.
    if (received == 0 || (header.msg_flags & MSG_TRUNC) != 0) continue;
    udp_package package;
    package.data = {newBytes(static_cast<int>(received)), static_cast<int>(received)};
    std::memcpy(package.data.first.get(), buffer.data(), static_cast<size_t>(received));
    char text[INET_ADDRSTRLEN] = {0};
    ::inet_ntop(AF_INET, &source.sin_addr, text, sizeof text);
    package.ip = text;
    package.port = ntohs(source.sin_port);
    // A closed channel drops the package; the loop goes on until stopped.
    receiveChannel.push(std::move(package));
  }
}

}  // namespace p2p
}  // namespace dev
