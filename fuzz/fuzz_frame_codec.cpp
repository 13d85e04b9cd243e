// Fuzzes the frame codec with arbitrary chunk sequences.
//
// The first input byte picks one of three checks:
//  - 0: the chunks (raw bytes, or well-formed frames of fuzzed payloads) go
//    to the codec and to a plain queue-based model of the frame rules; both
//    must cut the same frames, and no frame may exceed the frame limit.
//  - 1: fuzzed payloads are framed as a session frames them, the stream is
//    cut as a session reads it (at CR LF) or at fuzzed points, and decoding
//    must give back every body once, in order, unchanged, with nothing left.
//  - 2: a small ring buffer and a plain queue get the same writes, peeks,
//    reads and skips and must agree: this is where positions wrap around the
//    end of the array while it grows and shrinks (the codec's own ring is
//    too large to wrap cheaply); its array never exceeds the capacity, always
//    holds what is held, and keeps at most `kept` bytes once empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>
#include <glog/logging.h>

#include "p2p/codec/FmTcpCodec.h"
#include "p2p/codec/RingBuffer.h"

using dev::p2p::FmTcpCodec;
using dev::p2p::Frame;
using dev::p2p::RingBuffer;

namespace {

constexpr std::size_t headerSize = FmTcpCodec::headerSize;
constexpr std::size_t limit = FmTcpCodec::frameLimit;
constexpr std::size_t maxChunk = 1024;

void check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "check failed: %s\n", what);
    abort();
  }
}

// The frame rules over a plain queue: what the codec must do.
class Model {
 public:
  void add(const std::string& chunk) {
    if (chunk.size() > limit - bytes.size()) return;  // dropped whole
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
  }

  std::vector<std::string> cut() {
    std::vector<std::string> frames;
    while (!bytes.empty()) {
      if (bytes[0] != FmTcpCodec::marker) return clear(frames);
      if (bytes.size() < headerSize) break;
      const std::size_t length =
          (std::size_t{bytes[1]} << 16) | (std::size_t{bytes[2]} << 8) | bytes[3];
      if (length + headerSize > limit) return clear(frames);
      if (bytes.size() < length + headerSize) break;
      frames.emplace_back(bytes.begin() + headerSize, bytes.begin() + headerSize + length);
      bytes.erase(bytes.begin(), bytes.begin() + headerSize + length);
    }
    return frames;
  }

 private:
  std::vector<std::string> clear(std::vector<std::string>& frames) {
    bytes.clear();
    return frames;
  }
  std::deque<uint8_t> bytes;
};

FmTcpCodec& sharedCodec() {
  static FmTcpCodec* codec = new FmTcpCodec;  // one ring for all inputs
  return *codec;
}

std::string framed(FmTcpCodec& codec, const std::string& payload) {
  const unsigned char* header = codec.encode(nullptr, payload.size() + 2);
  return std::string(reinterpret_cast<const char*>(header), headerSize) + payload + "\r\n";
}

void feed(FmTcpCodec& codec, const std::string& chunk) {
  codec.addToBuffer(reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size());
}

std::vector<std::string> cut(FmTcpCodec& codec) {
  std::vector<std::string> out;
  for (const Frame& frame : codec.unpacking()) {
    check(frame.second + headerSize <= limit, "frame beyond the limit");
    out.emplace_back(reinterpret_cast<const char*>(frame.first.get()), frame.second);
  }
  return out;
}

void compareWithModel(FuzzedDataProvider& in, FmTcpCodec& codec) {
  Model model;
  while (in.remaining_bytes() > 0) {
    std::string chunk;
    if (in.ConsumeBool()) {
      chunk = in.ConsumeRandomLengthString(maxChunk);
    } else {
      const std::string payload = in.ConsumeRandomLengthString(maxChunk);
      chunk = framed(codec, payload);
      chunk.resize(in.ConsumeIntegralInRange<std::size_t>(0, chunk.size()));  // maybe a part
    }
    feed(codec, chunk);
    model.add(chunk);
    check(cut(codec) == model.cut(), "codec and model cut different frames");
  }
}

void roundTrip(FuzzedDataProvider& in, FmTcpCodec& codec) {
  const bool atCrLf = in.ConsumeBool();
  const uint32_t stride = in.ConsumeIntegral<uint32_t>();
  std::vector<std::string> bodies;
  std::string stream;
  while (in.remaining_bytes() > 0 && bodies.size() < 64) {
    const std::string payload = in.ConsumeRandomLengthString(4 * maxChunk);
    bodies.push_back(payload + "\r\n");
    stream += framed(codec, payload);
  }
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < stream.size()) {
    std::size_t end = stream.size();
    if (atCrLf) {
      const std::size_t at = stream.find("\r\n", start);
      if (at != std::string::npos) end = at + 2;
    } else {
      end = start + 1 + (stride ^ (start * 2654435761u)) % maxChunk;
      if (end > stream.size()) end = stream.size();
    }
    feed(codec, stream.substr(start, end - start));
    for (std::string& body : cut(codec)) out.push_back(std::move(body));
    start = end;
  }
  check(out == bodies, "decoded bodies differ from the encoded ones");
  feed(codec, framed(codec, "end"));  // a frame after them comes out alone: nothing was left
  check(cut(codec) == std::vector<std::string>{"end\r\n"}, "bytes left after the last frame");
}

// The ring buffer alone, small enough that its positions wrap often.
void ringAgainstQueue(FuzzedDataProvider& in) {
  const std::size_t capacity = in.ConsumeIntegralInRange<std::size_t>(1, 64);
  const std::size_t kept = in.ConsumeIntegralInRange<std::size_t>(0, capacity);
  RingBuffer ring(capacity, kept);
  std::deque<uint8_t> queue;
  while (in.remaining_bytes() > 0) {
    const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, 80);
    switch (in.ConsumeIntegralInRange(0, 3)) {
      case 0: {
        const std::string bytes = in.ConsumeBytesAsString(n);
        const bool fits = bytes.size() <= ring.capacity() - queue.size();
        check(
            ring.write(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == fits,
            "write verdict");
        if (fits) queue.insert(queue.end(), bytes.begin(), bytes.end());
        break;
      }
      case 1: {
        std::string out(n, '\0');
        const bool held = n <= queue.size();
        check(ring.peek(reinterpret_cast<unsigned char*>(&out[0]), n) == held, "peek verdict");
        check(!held || out == std::string(queue.begin(), queue.begin() + n), "peeked bytes");
        break;
      }
      case 2: {
        const dev::p2p::InputBlock out = ring.read(n);
        check(static_cast<bool>(out) == (n <= queue.size()), "read verdict");
        if (!out) break;
        check(std::string(reinterpret_cast<char*>(out.get()), n) ==
                  std::string(queue.begin(), queue.begin() + n),
              "read bytes");
        queue.erase(queue.begin(), queue.begin() + n);
        break;
      }
      default:
        check(ring.skip(n) == (n <= queue.size()), "skip verdict");
        if (n <= queue.size()) queue.erase(queue.begin(), queue.begin() + n);
    }
    check(ring.size() == queue.size() && ring.empty() == queue.empty(), "ring size");
    check(ring.allocated() >= ring.size() && ring.allocated() <= ring.capacity(), "ring array");
    check(!ring.empty() || ring.allocated() <= kept, "empty ring keeps its array");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FLAGS_minloglevel = google::GLOG_ERROR;  // the reset lines would flood the output
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  FmTcpCodec& codec = sharedCodec();
  codec.reset();
  FuzzedDataProvider in(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      compareWithModel(in, codec);
      break;
    case 1:
      roundTrip(in, codec);
      break;
    default:
      ringAgainstQueue(in);
  }
  return 0;
}
