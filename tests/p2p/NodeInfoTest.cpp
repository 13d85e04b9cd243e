/*
 * These tests pin how an enode text becomes a NodeInfo and how the values are printed back. A
 * table of texts drives one parameterised test: an accepted text must yield its id, address, ports
 * and normalised text without a log line, while a refused one must leave the default values and
 * log one line. Further tests check the printer against the parser, the escaping of refused text
 * in the log, and the Node built on top of a NodeInfo. A LogCapture has to exist before the
 * NodeInfo under test is constructed, because the refusal is logged during construction.
 */
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "p2p/Node.h"
#include "p2p/NodeInfo.h"
#include "tests/support/LogCapture.h"

namespace dev {
namespace p2p {
namespace {

const std::string id11(128, '1');
// 16 digits plus 112 make the 128 that a 64-byte id needs. The varied first digits expose swapped
// or shifted pairs, which the uniform id11 would hide.
const std::string idMixed = "0123456789abcdef" + std::string(112, 'e');
const std::string zeroText = "enode://" + std::string(128, '0') + "@:30303";

// Refused rows set just the first three fields, since the test compares the remaining ones for
// valid rows alone.
struct AddressCase {
  std::string name;
  std::string text;
  bool valid;
  std::string ip = "";
  uint16_t tcpPort = 0;
  uint16_t udpPort = 0;
  std::string enode = "";  // the stored text
};

// `base` already holds an address, so its rows vary the port part; `ok` stops after the @, so its
// rows supply their own address. The expected text is the normalised form, not the input: a
// missing port is written out as 30303, port 0080 becomes 80, and a discport equal to the TCP port
// disappears.
std::vector<AddressCase> addressCases() {
  const std::string base = "enode://" + id11 + "@10.0.0.5";
  const std::string ok = "enode://" + id11 + "@";
  return {
      {"NoPortGivesDefaults", base, true, "10.0.0.5", 30303, 30303, base + ":30303"},
      {"TcpPortOnly", base + ":4000", true, "10.0.0.5", 4000, 4000, base + ":4000"},
      {"WithDiscport", base + ":4000?discport=5000", true, "10.0.0.5", 4000, 5000,
       base + ":4000?discport=5000"},
      {"EqualDiscportDropped", base + ":4000?discport=4000", true, "10.0.0.5", 4000, 4000,
       base + ":4000"},
      {"HighestValues", ok + "255.255.255.255:65535?discport=10", true, "255.255.255.255", 65535,
       10, ok + "255.255.255.255:65535?discport=10"},
      {"LeadingZeroPortReadAsDecimal", ok + "10.0.0.1:0080", true, "10.0.0.1", 80, 80,
       ok + "10.0.0.1:80"},
      {"ZeroOctetsAccepted", ok + "0.0.0.0:4000", true, "0.0.0.0", 4000, 4000, ok + "0.0.0.0:4000"},
      {"ZeroInsideOctetAccepted", ok + "10.100.0.201:4000", true, "10.100.0.201", 4000, 4000,
       ok + "10.100.0.201:4000"},
      // An octet with a leading zero reads as octal to inet_addr (UDP) and
      // as nothing to the TCP connect: refused, so both read one address.
      {"LeadingZeroFirstOctetRefused", ok + "010.0.0.1:4000", false},
      {"LeadingZeroLastOctetRefused", ok + "10.0.0.01:4000", false},
      {"DoubleZeroOctetRefused", ok + "10.00.0.1:4000", false},
      {"LeadingZeroHighOctetRefused", ok + "10.0.0.077:4000", false},
      {"OneDigitPortAccepted", base + ":7", true, "10.0.0.5", 7, 7, base + ":7"},
      {"OneDigitDiscportAccepted", base + ":4000?discport=9", true, "10.0.0.5", 4000, 9,
       base + ":4000?discport=9"},
      {"UppercaseHexRefused", "enode://" + std::string(127, '1') + "A@10.0.0.5:4000", false},
      {"ShortIdRefused", "enode://" + std::string(127, '1') + "@10.0.0.5:4000", false},
      {"LongIdRefused", "enode://" + std::string(129, '1') + "@10.0.0.5:4000", false},
      {"MissingSchemeRefused", id11 + "@10.0.0.5:4000", false},
      {"OneDigitPortZeroRefused", base + ":0", false},
      {"SixDigitPortRefused", base + ":123456", false},
      {"TrailingTextRefused", base + ":4000 ", false},
      {"PortAboveRangeRefused", base + ":99999", false},
      {"PortZeroRefused", base + ":00", false},
      {"EmptyPortRefused", base + ":", false},
      {"DiscportAboveRangeRefused", base + ":4000?discport=65536", false},
      {"OctetAboveRangeRefused", ok + "256.1.1.1:4000", false},
      {"DotsAreLiteral", ok + "10x0x0x5:4000", false},
      {"ThreePartAddressRefused", ok + "1.2.3:4000", false},
      {"OverlongTextRefused", base + ":4000" + std::string(300, ' '), false},
      {"EmptyTextRefused", "", false},
  };
}

// GoogleTest finds this overload through the namespace of AddressCase and uses it in failure
// output, so it has to stay in the same namespace as the type.
void PrintTo(const AddressCase& c, std::ostream* os) {
  *os << c.name;
}

class AddressTable : public testing::TestWithParam<AddressCase> {};

TEST_P(AddressTable, ParsesOrRefusesTheText) {
  const AddressCase& c = GetParam();
  dev::test::LogCapture log;
  const NodeInfo info(c.text);
  const std::vector<std::string> lines = log.take();
  if (c.valid) {
    EXPECT_EQ(info.id.toString(), id11);
    EXPECT_EQ(info.ip, c.ip);
    EXPECT_EQ(info.tcpPort, c.tcpPort);
    EXPECT_EQ(info.udpPort, c.udpPort);
    EXPECT_EQ(info.enode, c.enode);
    EXPECT_TRUE(lines.empty());
    // The UDP send (inet_addr) and the TCP connect (inet_pton) read one address.
    in_addr tcp{};
    // An assertion rather than an expectation: if inet_pton fails, `tcp` holds no parsed address
    // and the comparison after it would mean nothing.
    ASSERT_EQ(inet_pton(AF_INET, info.ip.c_str(), &tcp), 1) << info.ip;
    EXPECT_EQ(inet_addr(info.ip.c_str()), tcp.s_addr) << info.ip;
  } else {
    // Nothing from a refused text may survive, not even its readable parts: the row with port
    // 99999 still ends with an empty ip and both ports at 30303.
    EXPECT_TRUE(info.id.isZero());
    EXPECT_EQ(info.ip, "");
    EXPECT_EQ(info.tcpPort, 30303);
    EXPECT_EQ(info.udpPort, 30303);
    EXPECT_EQ(info.enode, zeroText);
    ASSERT_EQ(lines.size(), 1u);
    // rfind with position 0 can match at index 0 only, which makes this a prefix test.
    EXPECT_EQ(lines[0].rfind("Invalid nodeInfo: ", 0), 0u) << lines[0];
  }
}

// The row name becomes the end of the test name, as in
// Texts/AddressTable.ParsesOrRefusesTheText/TcpPortOnly. GoogleTest therefore needs it to be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Texts, AddressTable, testing::ValuesIn(addressCases()),
                         [](const testing::TestParamInfo<AddressCase>& info) {
                           return info.param.name;
                         });

// Byte i comes from digits 2i and 2i+1, high half first: digits 0 and 1 are "01", digits 14 and 15
// are "ef".
TEST(NodeInfoTest, IdDigitsDecodePairByPair) {
  const NodeInfo info("enode://" + idMixed + "@1.2.3.4:30303");
  EXPECT_EQ(info.id[0], 0x01);
  EXPECT_EQ(info.id[7], 0xef);
  EXPECT_EQ(info.id.toString(), idMixed);
}

TEST(NodeInfoTest, CalculateEnodeIdAddsDiscportOnlyWhenPortsDiffer) {
  const utils::bytes<64> id(idMixed);
  EXPECT_EQ(NodeInfo::calculateEnodeID(id, "127.0.0.1", 30303, 30303),
            "enode://" + idMixed + "@127.0.0.1:30303");
  // The UDP port is compared with the TCP port, not with the default, so 30303 is still written
  // out here.
  EXPECT_EQ(NodeInfo::calculateEnodeID(id, "10.0.0.5", 4000, 30303),
            "enode://" + idMixed + "@10.0.0.5:4000?discport=30303");
  const NodeInfo built(id, "10.0.0.5", 30303, 5000);
  EXPECT_EQ(built.enode, "enode://" + idMixed + "@10.0.0.5:30303?discport=5000");
}

// Every text the printer writes is read back to the same values, the
// shortest ports and the widest octets included.
TEST(NodeInfoTest, PrintedTextsReadBack) {
  const utils::bytes<64> id(idMixed);
  struct Values {
    std::string ip;
    uint16_t tcpPort, udpPort;
  };
  for (const Values& v : std::vector<Values>{{"0.0.0.0", 1, 1},
                                             {"1.2.3.4", 9, 10},
                                             {"10.0.0.5", 99, 1},
                                             {"255.255.255.255", 65535, 65535},
                                             {"127.0.0.1", 30303, 5}}) {
    const NodeInfo built(id, v.ip, v.tcpPort, v.udpPort);
    // Capturing starts after `built` is made, so the lines checked come from reading the text
    // alone.
    dev::test::LogCapture log;
    const NodeInfo read(built.enode);
    EXPECT_TRUE(log.take().empty()) << built.enode;
    EXPECT_EQ(read.id, id) << built.enode;
    EXPECT_EQ(read.ip, v.ip) << built.enode;
    EXPECT_EQ(read.tcpPort, v.tcpPort) << built.enode;
    EXPECT_EQ(read.udpPort, v.udpPort) << built.enode;
    EXPECT_EQ(read.enode, built.enode);
  }
}

// A peer's text goes into the refusal line escaped and cut.
TEST(NodeInfoTest, RefusalLineEscapesAndCutsPeerText) {
  dev::test::LogCapture log;
  const NodeInfo info("bad\n\x1b[31m" + std::string(1000, 'x'));
  const std::vector<std::string> lines = log.take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("Invalid nodeInfo: bad\\x0a\\x1b[31mxxx", 0), 0u) << lines[0];
  // The count is that of the raw text before escaping: 3 + 1 + 1 + 4 bytes for "bad", the newline,
  // the escape byte and "[31m", plus 1000 times x, makes 1009.
  EXPECT_NE(lines[0].find("...(1009 bytes)"), std::string::npos);
  EXPECT_LT(lines[0].size(), 400u);
}

// info() shows the UDP port, 5000, and reads the address at the time of the call. Changing `ip`
// leaves `enode` at the text set during construction, so the two may differ afterwards.
TEST(NodeTest, InfoShowsCurrentAddressAndUdpPort) {
  Node node("enode://" + id11 + "@10.0.0.5:30303?discport=5000");
  EXPECT_EQ(node.info(), "address: 10.0.0.5:5000, nodeID: " + id11);
  node.nodeInfo->ip = "192.168.1.9";  // as the discovery handler does
  EXPECT_EQ(node.info(), "address: 192.168.1.9:5000, nodeID: " + id11);
  EXPECT_EQ(node.nodeInfo->enode, "enode://" + id11 + "@10.0.0.5:30303?discport=5000");
  EXPECT_EQ(node.lastAttempt.load().time_since_epoch().count(), 0);
}

// Two threads add 1000 each, and a single lost update would leave the total below 2000. Both are
// joined before the count is read.
TEST(NodeTest, LiveChecksCountAcrossThreads) {
  Node node("enode://" + id11 + "@10.0.0.5:30303");
  auto ping = [&] {
    for (int i = 0; i < 1000; ++i) node.addLiveChecks();
  };
  std::thread a(ping), b(ping);
  a.join();
  b.join();
  EXPECT_EQ(node.liveChecks.load(), 2000);
  node.clearLiveChecks();
  EXPECT_EQ(node.liveChecks.load(), 0);
}

}  // namespace
}  // namespace p2p
}  // namespace dev
