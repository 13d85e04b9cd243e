// Throughput of the peer wire format.
//
// Frame decoding: a stream of frames with 100-byte, 10 KiB and 1 MiB
// payloads is fed to the codec in socket-sized chunks and cut into frames
// (the decode path without the hand-over to the packet loop). Beside it, a
// plain memcpy of the same bytes in the same chunks, the floor any decoder
// that copies each body once must stay near.
//
// Messages: a NewBlock message with a block of 8192 transactions, written
// and read back.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <glog/logging.h>

#include "core/Block.h"
#include "core/Blockheader.h"
#include "core/Transaction.h"
#include "p2p/BlockMessages.h"
#include "p2p/codec/FmTcpCodec.h"

namespace {

using dev::p2p::FmTcpCodec;

// What one read from a TCP socket typically returns.
constexpr std::size_t socketChunk = 64 * 1024;
// Bytes of frames per iteration, so that small frames are measured in bulk.
constexpr std::size_t streamBytes = 4 * 1024 * 1024;
constexpr int blockTransactions = 8192;

std::string frameStream(std::size_t payload) {
  std::string frame(payload + 6, 'p');
  const unsigned long length = payload + 2;
  frame[0] = static_cast<char>(FmTcpCodec::marker);
  frame[1] = static_cast<char>(length >> 16);
  frame[2] = static_cast<char>(length >> 8);
  frame[3] = static_cast<char>(length);
  frame[payload + 4] = '\r';
  frame[payload + 5] = '\n';
  std::string stream;
  while (stream.size() < streamBytes) stream += frame;
  return stream;
}

void BM_FrameDecode(benchmark::State& state) {
  const std::string stream = frameStream(static_cast<std::size_t>(state.range(0)));
  const auto* bytes = reinterpret_cast<const unsigned char*>(stream.data());
  FmTcpCodec codec;
  std::size_t frames = 0;
  for (auto _ : state) {
    for (std::size_t at = 0; at < stream.size(); at += socketChunk) {
      codec.addToBuffer(bytes + at, std::min(socketChunk, stream.size() - at));
      frames += codec.unpacking().size();
    }
  }
  benchmark::DoNotOptimize(frames);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_FrameDecode)->Arg(100)->Arg(10 * 1024)->Arg(1024 * 1024);

void BM_MemcpyBaseline(benchmark::State& state) {
  const std::string stream = frameStream(static_cast<std::size_t>(state.range(0)));
  std::vector<char> target(stream.size());
  for (auto _ : state) {
    for (std::size_t at = 0; at < stream.size(); at += socketChunk)
      std::memcpy(target.data() + at, stream.data() + at,
                  std::min(socketChunk, stream.size() - at));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_MemcpyBaseline)->Arg(100)->Arg(10 * 1024)->Arg(1024 * 1024);

std::shared_ptr<dev::core::Block> bigBlock() {
  auto block = std::make_shared<dev::core::Block>();
  block->setHeader(std::make_shared<dev::core::Blockheader>(
      100, 99, dev::utils::bytes<64>(std::string(128, 'a'))));
  dev::core::Block::Transactions transactions;
  for (int i = 0; i < blockTransactions; ++i) {
    auto tx = std::make_shared<dev::core::Transaction>(dev::utils::bytes<64>(std::to_string(i)));
    transactions.push_back(tx);
  }
  block->setTransactions(transactions);
  return block;
}

void BM_BlockMessageSerialize(benchmark::State& state) {
  const dev::p2p::NewBlockMsg message("", bigBlock());
  std::size_t bytes = 0;
  for (auto _ : state) {
    const dev::p2p::SerializedMessage out = message.serialized();
    bytes = static_cast<std::size_t>(out.second);
    benchmark::DoNotOptimize(out.first.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_BlockMessageSerialize)->Unit(benchmark::kMillisecond);

void BM_BlockMessageParse(benchmark::State& state) {
  const dev::p2p::SerializedMessage bytes = dev::p2p::NewBlockMsg("", bigBlock()).serialized();
  for (auto _ : state) {
    const dev::p2p::NewBlockMsg read(bytes.first.get(), bytes.second);
    benchmark::DoNotOptimize(read.getBlock().get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.second));
}
BENCHMARK(BM_BlockMessageParse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
