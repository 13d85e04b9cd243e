// Block hash, seal and seal check of a block of 8192 transactions and 32
// votes, each beside the bare cryptography it needs on the same bytes, in
// the same run: the SHA-256 digests (OpenSSL EVP_Digest) and the secp256k1
// sign / verify calls. The block path should cost at most 1.2x its bare
// counterpart:
//   BM_BlockHash        vs BM_BareBlockHash
//   BM_BlockSeal        vs BM_BareBlockSeal
//   BM_BlockVerifySeal  vs BM_BareBlockVerifySeal
#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <secp256k1.h>

#include "core/Block.h"
#include "core/Blockheader.h"
#include "core/Transaction.h"
#include "core/Vote.h"
#include "crypto/Keystore.h"
#include "utils/bytes.h"

namespace {

using dev::core::Block;
using dev::utils::bytes;

// A block as large as the node builds: a full block of transactions and a
// full round of votes.
constexpr int kTransactions = 8192;
constexpr int kVotes = 32;

// One seal check of verifySeal, with the bytes its hash covers.
struct SealCheck {
  std::string hashInput;
  bytes<32> hash;
  bytes<64> signature;
  bytes<64> publicKey;
};

struct Fixture {
  std::unique_ptr<dev::crypto::KeyFace> key{dev::crypto::newKey()};
  Block block;
  // Header first (its input is the block hash input), then votes, then
  // transactions, in verifySeal's order.
  std::vector<SealCheck> checks;

  Fixture() {
    key->setPrivateKey(bytes<32>(std::string(64, '3')));
    auto header = std::make_shared<dev::core::Blockheader>(100, 90, key->getPublicKey());
    header->setExtraData(std::string(64, 'e'));
    block.setHeader(header);
    Block::Votes votes;
    for (int i = 0; i < kVotes; ++i)
      votes.push_back(std::make_shared<dev::core::Vote>(key.get(), ""));
    Block::Transactions transactions;
    for (int i = 0; i < kTransactions; ++i) {
      bytes<64> data;
      for (std::size_t b = 0; b < data.size; ++b) data[b] = static_cast<unsigned char>(i + b);
      auto tx = std::make_shared<dev::core::Transaction>(data);
      tx->seal(key.get());
      transactions.push_back(tx);
    }
    block.setVotes(votes);
    block.setTransactions(transactions);
    block.seal(key.get());

    checks.push_back({block.toProtoString(false), header->getHash(), header->getSignature(),
                      header->getProposerPubKey()});
    for (const auto& vote : votes)
      checks.push_back({vote->toProtoString(false), vote->getHash(), vote->getSignature(),
                        vote->getPublicKey()});
    for (const auto& tx : transactions)
      checks.push_back(
          {tx->toProtoString(false), tx->getHash(), tx->getSignature(), tx->getPublicKey()});
  }
};

const Fixture& fixture() {
  static const Fixture instance;
  return instance;
}

void digest(const std::string& bytes, unsigned char* out) {
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &length, EVP_sha256(), nullptr);
}

// The library key of the node-id form: X and Y, each least significant byte
// first, turned into SEC1 for the parser.
bool parseKey(const secp256k1_context* context, const bytes<64>& key, secp256k1_pubkey* out) {
  std::array<unsigned char, 65> sec1{};
  sec1[0] = 0x04;
  std::reverse_copy(key.data(), key.data() + 32, sec1.begin() + 1);
  std::reverse_copy(key.data() + 32, key.data() + 64, sec1.begin() + 33);
  return secp256k1_ec_pubkey_parse(context, out, sec1.data(), sec1.size()) == 1;
}

bool verifyBare(const secp256k1_context* context, const SealCheck& check) {
  secp256k1_pubkey key;
  secp256k1_ecdsa_signature signature;
  return parseKey(context, check.publicKey, &key) &&
         secp256k1_ecdsa_signature_parse_compact(context, &signature, check.signature.data()) ==
             1 &&
         secp256k1_ecdsa_verify(context, &signature, check.hash.data(), &key) == 1;
}

void BM_BlockHash(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(f.block.calculateHash(f.key.get()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.checks[0].hashInput.size()));
}

void BM_BareBlockHash(benchmark::State& state) {
  const Fixture& f = fixture();
  unsigned char out[32];
  for (auto _ : state) {
    digest(f.checks[0].hashInput, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.checks[0].hashInput.size()));
}

void BM_BlockSeal(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) f.block.seal(f.key.get());
}

void BM_BareBlockSeal(benchmark::State& state) {
  const Fixture& f = fixture();
  secp256k1_context* context = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  unsigned char out[32];
  secp256k1_ecdsa_signature signature;
  for (auto _ : state) {
    digest(f.checks[0].hashInput, out);
    secp256k1_ecdsa_sign(context, &signature, out, f.key->getPrivateKey().data(), nullptr, nullptr);
    benchmark::DoNotOptimize(signature);
  }
  secp256k1_context_destroy(context);
}

void BM_BlockVerifySeal(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    if (!f.block.verifySeal(f.key.get())) state.SkipWithError("the block's seal does not verify");
  }
}

void BM_BareBlockVerifySeal(benchmark::State& state) {
  const Fixture& f = fixture();
  secp256k1_context* context = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  unsigned char out[32];
  for (auto _ : state) {
    bool ok = true;
    for (const SealCheck& check : f.checks) {
      digest(check.hashInput, out);
      ok &= std::equal(out, out + 32, check.hash.data());
      ok &= verifyBare(context, check);
    }
    if (!ok) state.SkipWithError("a bare check failed");
  }
  secp256k1_context_destroy(context);
}

BENCHMARK(BM_BlockHash)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareBlockHash)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlockSeal)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareBlockSeal)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlockVerifySeal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareBlockVerifySeal)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
