#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "p2p/PeerLogLimit.h"
#include "p2p/codec/FmTcpCodec.h"
#include "p2p/codec/RingBuffer.h"
#include "tests/support/LogCapture.h"

namespace dev {
namespace p2p {
namespace {

constexpr std::size_t capacity = FmTcpCodec::frameLimit;
constexpr unsigned long maxBody = FmTcpCodec::frameLimit - FmTcpCodec::headerSize;

// The 4 header bytes of a body of `length` bytes.
std::string headerOf(unsigned long length) {
  return std::string{'\x76', static_cast<char>(length >> 16), static_cast<char>(length >> 8),
                     static_cast<char>(length)};
}

// A whole frame as a session writes it: header, payload, CR LF.
std::string frameOf(const std::string& payload) {
  return headerOf(payload.size() + 2) + payload + "\r\n";
}

// A body of `length` bytes that differ from one position to the next.
std::string patterned(std::size_t length, char seed) {
  std::string body(length, '\0');
  for (std::size_t i = 0; i < length; ++i) body[i] = static_cast<char>(seed + i * 7);
  return body;
}

// The stream cut as the session reads it: pieces that each end with CR LF.
std::vector<std::string> splitAtCrLf(const std::string& stream) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t at; (at = stream.find("\r\n", start)) != std::string::npos; start = at + 2)
    pieces.push_back(stream.substr(start, at + 2 - start));
  if (start < stream.size()) pieces.push_back(stream.substr(start));
  return pieces;
}

std::string bodyText(const Frame& frame) {
  return std::string(reinterpret_cast<const char*>(frame.first.get()), frame.second);
}

bool feed(FmTcpCodec& codec, const std::string& chunk) {
  return codec.addToBuffer(reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size());
}

// Passes one frame of `offset` bytes first (the ring, emptied, starts afresh).
void advanceRing(FmTcpCodec& codec, std::size_t offset) {
  if (offset == 0) return;
  ASSERT_GE(offset, FmTcpCodec::headerSize);
  ASSERT_TRUE(feed(codec, headerOf(offset - 4) + std::string(offset - 4, 'f')));
  ASSERT_EQ(codec.unpacking().size(), 1u);
}

// What one row hands the codec and what the codec must give back.
struct CodecCase {
  std::size_t ringOffset;             // where the ring's positions start
  std::vector<std::string> chunks;    // handed to the codec one by one
  std::vector<std::size_t> cutAfter;  // frames cut after each chunk
  std::vector<std::string> bodies;    // every body cut, in order
  std::vector<std::string> logLines;  // every log line written
};

// A row of the table: its name and the function that builds its data. Some
// rows carry frames of the largest size, so only the row's own test builds
// them; registering the table costs nothing.
struct CodecRow {
  const char* name;
  CodecCase (*make)();
};

std::string smallFrame() {
  return frameOf("hello");
}

std::string otherFrame() {
  return frameOf(patterned(300, 'a'));
}

const CodecRow codecRows[] = {
    {"OneFrameOneChunk",
     [] {
       return CodecCase{0, {smallFrame()}, {1}, {"hello\r\n"}, {}};
     }},
    {"SplitFrameCutOnLastByte",
     [] {
       const std::string small = smallFrame();
       return CodecCase{0,
                        {small.substr(0, 2), small.substr(2, 5), small.substr(7)},
                        {0, 0, 1},
                        {"hello\r\n"},
                        {}};
     }},
    {"MergedFramesAllCutInOrder",
     [] {
       const std::string small = smallFrame();
       const std::string other = otherFrame();
       return CodecCase{
           0, {small + other + small}, {3}, {"hello\r\n", other.substr(4), "hello\r\n"}, {}};
     }},
    {"CrLfInsidePayload",
     [] {
       const std::string crlfPayload = "ab\r\ncd\r\n\r\nef";
       return CodecCase{
           0, splitAtCrLf(frameOf(crlfPayload)), {0, 0, 0, 1}, {crlfPayload + "\r\n"}, {}};
     }},
    {"CrLfInsideLength",
     [] {
       const std::string crlfLength = patterned(0x0D0A - 2, 'c');  // L = 0x000D0A
       return CodecCase{0, splitAtCrLf(frameOf(crlfLength)), {0, 1}, {crlfLength + "\r\n"}, {}};
     }},
    {"HeaderStraddlesRingEnd",
     [] {
       return CodecCase{capacity - 2, {smallFrame()}, {1}, {"hello\r\n"}, {}};
     }},
    {"BodyStraddlesRingEnd",
     [] {
       const std::string other = otherFrame();
       return CodecCase{capacity - 8, {other}, {1}, {other.substr(4)}, {}};
     }},
    {"EmptyBody",
     [] {
       return CodecCase{0, {headerOf(0) + smallFrame()}, {2}, {"", "hello\r\n"}, {}};
     }},
    {"LargestFrameFillsRing",
     [] {
       const std::string biggest = patterned(maxBody, 'z');
       return CodecCase{
           0,
           {headerOf(maxBody) + biggest.substr(0, 1000), biggest.substr(1000), smallFrame()},
           {0, 1, 1},
           {biggest, "hello\r\n"},
           {}};
     }},
    {"OneAboveLimitResets",
     [] {
       return CodecCase{0,
                        {headerOf(maxBody + 1) + "xyz", smallFrame()},
                        {0, 1},
                        {"hello\r\n"},
                        {"data too large, size: 10485761, reset buffer"}};
     }},
    {"BadMarkerThenGoodFrame",
     [] {
       return CodecCase{0,
                        {"\x01\x02\r\n", smallFrame()},
                        {0, 1},
                        {"hello\r\n"},
                        {"wrong header, reset buffer"}};
     }},
    {"PartialHeaderWaits",
     [] {
       return CodecCase{0,
                        {"\x76", std::string("\x00", 1), smallFrame().substr(2)},
                        {0, 0, 1},
                        {"hello\r\n"},
                        {}};
     }},
    {"BadByteAfterFrameDropsRest",
     [] {
       const std::string small = smallFrame();
       return CodecCase{
           0, {small + "Xjunk" + small}, {1}, {"hello\r\n"}, {"wrong header, reset buffer"}};
     }},
    {"ChunkBeyondFreeSpaceDropped",
     [] {
       return CodecCase{
           0,
           {headerOf(maxBody) + std::string(10, 'p'), std::string(maxBody, 'q'), smallFrame()},
           {0, 0, 0},
           {},
           {}};
     }},
};

void PrintTo(const CodecRow& row, std::ostream* os) {
  *os << row.name;
}

class CodecTable : public testing::TestWithParam<CodecRow> {};

TEST_P(CodecTable, CutsFramesByTheirLength) {
  const CodecCase c = GetParam().make();
  FmTcpCodec codec;
  advanceRing(codec, c.ringOffset);
  dev::test::LogCapture log;
  std::vector<std::string> bodies;
  ASSERT_EQ(c.chunks.size(), c.cutAfter.size());
  for (std::size_t i = 0; i < c.chunks.size(); ++i) {
    feed(codec, c.chunks[i]);
    std::vector<Frame> frames = codec.unpacking();
    EXPECT_EQ(frames.size(), c.cutAfter[i]) << "after chunk " << i;
    for (const Frame& f : frames) bodies.push_back(bodyText(f));
  }
  EXPECT_EQ(bodies, c.bodies);
  EXPECT_EQ(log.take(), c.logLines);
}

INSTANTIATE_TEST_SUITE_P(Frames, CodecTable, testing::ValuesIn(codecRows),
                         [](const testing::TestParamInfo<CodecRow>& info) {
                           return std::string(info.param.name);
                         });

TEST(FmTcpCodecTest, EncodeWritesMarkerAndLow24BitsOfLength) {
  FmTcpCodec codec;
  const unsigned char* header = codec.encode(nullptr, 300);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(header), 4), headerOf(300));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(header), 4),
            std::string("\x76\x00\x01\x2c", 4));
  header = codec.encode(nullptr, (1ul << 24) + 0x0102);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(header), 4),
            std::string("\x76\x00\x01\x02", 4));
}

TEST(FmTcpCodecTest, AddToBufferIsAllOrNothing) {
  FmTcpCodec codec;
  EXPECT_TRUE(feed(codec, headerOf(maxBody)));
  EXPECT_FALSE(feed(codec, std::string(maxBody + 1, 'x')));  // one byte too many
  EXPECT_TRUE(feed(codec, std::string(maxBody, 'x')));       // exactly the free space
  EXPECT_FALSE(feed(codec, "y"));
  EXPECT_EQ(codec.unpacking().size(), 1u);
}

TEST(FmTcpCodecTest, ResetDropsHeldBytes) {
  FmTcpCodec codec;
  const std::string frame = frameOf("payload");
  feed(codec, frame.substr(0, 6));
  codec.reset();
  feed(codec, frame);
  std::vector<Frame> frames = codec.unpacking();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(bodyText(frames[0]), "payload\r\n");
}

// The ring costs what it holds: nothing when new, little once a frame of
// the largest size has been cut, even with the start of the next one held.
TEST(FmTcpCodecTest, RingMemoryFollowsWhatIsHeld) {
  FmTcpCodec codec;
  EXPECT_EQ(codec.ringAllocated(), 0u);
  feed(codec, frameOf("hello"));
  ASSERT_EQ(codec.unpacking().size(), 1u);
  EXPECT_LE(codec.ringAllocated(), FmTcpCodec::ringKept);

  const std::string biggest = headerOf(maxBody) + patterned(maxBody, 'b');
  feed(codec, biggest.substr(0, maxBody / 2));
  EXPECT_GE(codec.ringAllocated(), maxBody / 2);
  feed(codec, biggest.substr(maxBody / 2));
  EXPECT_LE(codec.ringAllocated(), capacity);
  ASSERT_EQ(codec.unpacking().size(), 1u);
  EXPECT_LE(codec.ringAllocated(), FmTcpCodec::ringKept);

  const std::string half = frameOf(patterned(maxBody / 2, 'h'));
  feed(codec, half + "\x76");
  ASSERT_EQ(codec.unpacking().size(), 1u);
  EXPECT_LE(codec.ringAllocated(), FmTcpCodec::ringKept) << "one byte held";
  feed(codec, std::string("\x00\x00\x00", 3));
  ASSERT_EQ(codec.unpacking().size(), 1u);
}

// A bounded cut takes the oldest frames and leaves the rest, reset rules
// included, for the next cut.
TEST(FmTcpCodecTest, UnpackingCutsAtMostTheFramesAsked) {
  FmTcpCodec codec;
  std::string chunk;
  for (int i = 0; i < 100; ++i) chunk += frameOf(std::string(1, static_cast<char>(i)));
  feed(codec, chunk + "X");
  dev::test::LogCapture log;
  std::vector<std::string> bodies;
  for (;;) {
    const std::vector<Frame> frames = codec.unpacking(16);
    ASSERT_LE(frames.size(), 16u);
    if (frames.empty()) break;
    if (bodies.size() + frames.size() < 100) {
      EXPECT_TRUE(log.take().empty());
    }
    for (const Frame& f : frames) bodies.push_back(bodyText(f));
  }
  ASSERT_EQ(bodies.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(bodies[i], std::string(1, static_cast<char>(i)) + "\r\n");
  EXPECT_EQ(log.take(), std::vector<std::string>{"wrong header, reset buffer"});
}

// A peer sending nothing but bad pieces gets a few reset lines, not one
// per piece.
TEST(FmTcpCodecTest, ResetLinesAreBounded) {
  FmTcpCodec codec;
  dev::test::LogCapture log;
  for (int i = 0; i < 1000; ++i) {
    feed(codec, "\x01\r\n");
    EXPECT_TRUE(codec.unpacking().empty());
  }
  EXPECT_EQ(log.count(google::GLOG_INFO, "wrong header, reset buffer"),
            PeerLogLimit::incidentsPerWindow);
  EXPECT_EQ(log.count(google::GLOG_INFO, "Further peer input lines from this peer are suppressed"),
            1u);
}

// Bytes keep their order while the array wraps, grows and shrinks; an
// emptied ring keeps no more than it was told to.
TEST(RingBufferTest, KeepsOrderAcrossWrapGrowthAndShrinking) {
  RingBuffer ring(64, 4);
  std::string expected;  // what the ring should hold, oldest first
  std::size_t next = 0;
  auto write = [&](std::size_t n) {
    std::string bytes;
    for (std::size_t i = 0; i < n; ++i) bytes += static_cast<char>('a' + next++ % 26);
    ASSERT_TRUE(ring.write(reinterpret_cast<const unsigned char*>(bytes.data()), n));
    expected += bytes;
  };
  auto read = [&](std::size_t n) {
    const dev::p2p::InputBlock out = ring.read(n);
    ASSERT_TRUE(out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.get()), n), expected.substr(0, n));
    expected.erase(0, n);
  };
  write(4);
  read(3);
  write(3);  // wraps in the 4-byte array
  write(5);  // grows while wrapped
  read(6);
  write(40);
  read(35);  // shrinks
  EXPECT_LT(ring.allocated(), 32u);
  write(20);
  EXPECT_EQ(ring.size(), expected.size());
  EXPECT_FALSE(
      ring.write(reinterpret_cast<const unsigned char*>(expected.data()), ring.freeSpace() + 1));
  read(expected.size());
  EXPECT_LE(ring.allocated(), 4u);
}

// decode() hands frames over only through frameChannel; a consumer on
// another thread receives each once and in order, and a closed channel ends
// the hand-over without blocking the producer.
TEST(FmTcpCodecTest, DecodePushesEachFrameInOrderThroughTheChannel) {
  FmTcpCodec codec;
  std::vector<std::string> received;
  std::thread consumer([&] {
    Frame frame;
    while (codec.frameChannel.pop(frame) == boost::fibers::channel_op_status::success)
      received.push_back(bodyText(frame));
  });
  const std::string stream = frameOf("one") + frameOf("two\r\nmore") + frameOf("three");
  for (const std::string& piece : splitAtCrLf(stream))
    codec.decode(reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
  codec.decode(nullptr, 0);  // nothing to do, nothing pushed
  codec.frameChannel.close();
  consumer.join();
  EXPECT_EQ(received, (std::vector<std::string>{"one\r\n", "two\r\nmore\r\n", "three\r\n"}));

  const std::string late = frameOf("late");
  codec.decode(reinterpret_cast<const unsigned char*>(late.data()), late.size());  // dropped
}

}  // namespace
}  // namespace p2p
}  // namespace dev
