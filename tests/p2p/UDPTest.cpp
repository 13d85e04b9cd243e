#include <algorithm>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <future>
#include <signal.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/syscall.h>

#include "p2p/UDP.h"
#include "tests/p2p/DiscoverySupport.h"
#include "tests/support/LogCapture.h"

namespace dev {
namespace p2p {
namespace {

using testing::waitUntil;

// A plain datagram socket on 127.0.0.1 and a free port, closed on exit.
class PlainSocket {
 public:
  PlainSocket() : fd(::socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    port = ntohs(local.sin_port);
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~PlainSocket() { ::close(fd); }

  void sendTo(uint16_t to, const std::string& bytes) const {
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    destination.sin_port = htons(to);
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&destination),
             sizeof destination);
  }
  // The next datagram's bytes (up to 64 kB); empty after 5 seconds.
  std::string receive() const {
    std::vector<char> buffer(65536);
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    return n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : std::string();
  }

  int fd;
  uint16_t port = 0;
};

// A started transport on a free port.
struct StartedUdp {
  StartedUdp() {
    udp.start_listening();
    udp.start_receiving();
  }
  UDP udp{0};
};

// The next package of the channel; when none comes within the limit, the
// channel is closed (which ends the wait) and the test fails.
udp_package popWithin(UdpChannel& channel) {
  auto popped = std::async(std::launch::async, [&channel] {
    udp_package package;
    channel.pop(package);
    return package;
  });
  if (popped.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "no datagram arrived";
    channel.close();
  }
  return popped.get();
}

udp_package packageOf(const std::string& bytes, const std::string& ip, uint16_t port) {
  std::shared_ptr<unsigned char> data(new unsigned char[bytes.size()],
                                      std::default_delete<unsigned char[]>());
  std::memcpy(data.get(), bytes.data(), bytes.size());
  return udp_package{{data, static_cast<int>(bytes.size())}, ip, port};
}

std::string bytesOf(const udp_package& package) {
  return std::string(reinterpret_cast<const char*>(package.data.first.get()),
                     static_cast<std::size_t>(package.data.second));
}

bool hasLine(const std::vector<std::string>& lines, const std::string& wanted) {
  return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

TEST(UdpTest, ListeningLogsItsPort) {
  dev::test::LogCapture logs;
  StartedUdp node;
  EXPECT_NE(node.udp.port(), 0);
  EXPECT_TRUE(hasLine(logs.take(), "Listening on UDP port " + std::to_string(node.udp.port())));
}

TEST(UdpTest, DatagramArrivesWithItsSource) {
  StartedUdp node;
  PlainSocket peer;
  const std::string bytes("\x08\x01\x00\x7f", 4);
  peer.sendTo(node.udp.port(), bytes);
  const udp_package package = popWithin(node.udp.receiveChannel);
  EXPECT_EQ(bytesOf(package), bytes);
  EXPECT_EQ(package.ip, "127.0.0.1");
  EXPECT_EQ(package.port, peer.port);
}

TEST(UdpTest, EmptyAndOversizedDatagramsAreNotDelivered) {
  StartedUdp node;
  PlainSocket peer;
  peer.sendTo(node.udp.port(), "");
  peer.sendTo(node.udp.port(), std::string(20000, 'x'));
  peer.sendTo(node.udp.port(), std::string(maxDatagramSize + 1, 'y'));
  const std::string largest(maxDatagramSize, 'z');
  peer.sendTo(node.udp.port(), largest);
  EXPECT_EQ(bytesOf(popWithin(node.udp.receiveChannel)), largest)
      << "cut datagrams are dropped, a full-size one is delivered";
}

// Does nothing: its only effect is to interrupt blocking calls.
void ignoreSignal(int) {}

// The no-op handler stays installed when the test ends: a signal sent to a
// thread that was not scheduled yet is still pending then, and the default
// action would end the process as soon as that thread runs.
TEST(UdpTest, ReceiveThreadSurvivesSignals) {
  struct sigaction action {};
  action.sa_handler = ignoreSignal;  // no SA_RESTART: calls fail with EINTR
  ASSERT_EQ(::sigaction(SIGUSR1, &action, nullptr), 0);
  StartedUdp node;
  PlainSocket peer;
  // Interrupt every other thread of the process a few times; the receive
  // thread spends nearly all its time blocked in its receive.
  const pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
  for (int round = 0; round < 20; ++round) {
    DIR* tasks = ::opendir("/proc/self/task");
    ASSERT_NE(tasks, nullptr);
    while (dirent* entry = ::readdir(tasks)) {
      const pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
      if (tid > 0 && tid != self) ::syscall(SYS_tgkill, ::getpid(), tid, SIGUSR1);
    }
    ::closedir(tasks);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  peer.sendTo(node.udp.port(), "after the signals");
  EXPECT_EQ(bytesOf(popWithin(node.udp.receiveChannel)), "after the signals");
}

TEST(UdpTest, SendThreadSendsUpToTheLimit) {
  dev::test::LogCapture logs;
  StartedUdp node;
  PlainSocket peer;
  ASSERT_TRUE(
      node.udp.send(packageOf(std::string(maxDatagramSize + 1, 'a'), "127.0.0.1", peer.port)));
  const std::string largest(maxDatagramSize, 'b');
  ASSERT_TRUE(node.udp.send(packageOf(largest, "127.0.0.1", peer.port)));
  EXPECT_EQ(peer.receive(), largest) << "the oversized package never left";
  EXPECT_TRUE(hasLine(logs.take(), "Package Too Large, size: 10241"));
}

TEST(UdpTest, UnreadableAddressIsLoggedAndPrinted) {
  dev::test::LogCapture logs;
  StartedUdp node;
  PlainSocket peer;
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(node.udp.send(packageOf("ping", "", 30303)));
  // The send thread takes packages in order: once the next one has arrived,
  // the failed one has been handled.
  ASSERT_TRUE(node.udp.send(packageOf("next", "127.0.0.1", peer.port)));
  EXPECT_EQ(peer.receive(), "next");
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("Unreadable address: FFFFFFFF\n"), std::string::npos) << printed;
  const auto lines = logs.take();
  const std::string start = "udp fd: " + std::to_string(node.udp.fd) + ",发送失败，错误原因：";
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [&](const std::string& line) {
                           const std::string end = ", addr: :30303";
                           return line.rfind(start, 0) == 0 && line.size() > end.size() &&
                                  line.compare(line.size() - end.size(), end.size(), end) == 0;
                         }),
            lines.end());
}

TEST(UdpTest, SendAfterCloseIsRefused) {
  UDP udp(0);
  udp.sendChannel.close();
  EXPECT_FALSE(udp.send(packageOf("x", "127.0.0.1", 1)));
}

TEST(UdpDeathTest, BusyPortEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A socket without address reuse holds the port.
  const int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  socklen_t length = sizeof any;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&any), &length);
  const uint16_t port = ntohs(any.sin_port);
  EXPECT_DEATH(
      {
        UDP udp(port);
        udp.start_listening();
      },
      // The death test runs this test again in a new process, so the port
      // held there differs from this one.
      "Bind UDP port error: Address already in use\\. Address: 0\\.0\\.0\\.0:[0-9]+");
  ::close(holder);
}

}  // namespace
}  // namespace p2p
}  // namespace dev
