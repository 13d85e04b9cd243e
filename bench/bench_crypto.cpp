// Node-key costs beside the bare library calls they wrap (same input, same
// run): SHA-256 over OpenSSL's EVP_Digest, signing and verification over
// libsecp256k1. The target is a wrapper within 5% of its bare call;
// BM_ContextCreateDestroy shows what verifyExternal's per-call context costs.
#include <algorithm>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <secp256k1.h>

#include "crypto/Keystore.h"
#include "crypto/sha256.h"

namespace {

using dev::utils::bytes;

// Both sides of each signing and verification pair take this key and digest, so a difference in
// time comes from the wrapper and not from the input.
const bytes<32> kPrivateKey("0c286a0e33cc963f0f756b34407511ffb0218e930fb39d63403e69533909a611");
const bytes<32> kDigest("a0dc65ffca799873cbea0ac274015b9526505daaaed385155425f7337704883e");

// newKey returns a raw pointer that the unique_ptr takes over. The benchmarks call this before
// their timed loops, so key setup is not part of any figure.
std::unique_ptr<dev::crypto::KeyFace> makeKey() {
  std::unique_ptr<dev::crypto::KeyFace> key(dev::crypto::newKey());
  key->setPrivateKey(kPrivateKey);
  return key;
}

// The input length comes from the registration's Arg and the buffer is filled before timing. The
// byte total is set after the loop, when the iteration count is final: 1000 iterations at 1024
// bytes report 1,024,000 bytes.
void BM_Sha256Wrapper(benchmark::State& state) {
  const std::string data(static_cast<std::size_t>(state.range(0)), 'x');
  for (auto _ : state) benchmark::DoNotOptimize(dev::crypto::sha256(data.data(), data.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Sha256Bare(benchmark::State& state) {
  const std::string data(static_cast<std::size_t>(state.range(0)), 'x');
  unsigned char digest[32];
  unsigned int length = 0;
  for (auto _ : state) {
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_SignWrapper(benchmark::State& state) {
  const auto key = makeKey();
  for (auto _ : state) benchmark::DoNotOptimize(key->sign(kDigest));
}

// The context is made once outside the loop, so only signing is timed. The null nonce function
// selects the library's deterministic default, so every iteration does the same work.
void BM_SignBare(benchmark::State& state) {
  secp256k1_context* context = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  secp256k1_ecdsa_signature signature;
  for (auto _ : state) {
    secp256k1_ecdsa_sign(context, &signature, kDigest.data(), kPrivateKey.data(), nullptr, nullptr);
    benchmark::DoNotOptimize(signature);
  }
  secp256k1_context_destroy(context);
}

// The time includes the context verifyExternal makes per call; set it against BM_VerifyBare plus
// BM_ContextCreateDestroy.
void BM_VerifyExternalWrapper(benchmark::State& state) {
  const auto key = makeKey();
  const bytes<64> signature = key->sign(kDigest);
  const bytes<64> publicKey = key->getPublicKey();
  for (auto _ : state) benchmark::DoNotOptimize(key->verifyExternal(signature, kDigest, publicKey));
}

void BM_VerifyBare(benchmark::State& state) {
  secp256k1_context* context = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  secp256k1_pubkey publicKey;
  secp256k1_ecdsa_signature signature;
  // Key and signature must be valid before the loop, or it would time the rejection of bad input.
  // The public key is held in the library's parsed form, so no parsing is timed.
  if (secp256k1_ec_pubkey_create(context, &publicKey, kPrivateKey.data()) != 1 ||
      secp256k1_ecdsa_sign(context, &signature, kDigest.data(), kPrivateKey.data(), nullptr,
                           nullptr) != 1) {
    state.SkipWithError("setup failed");
    return;
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(
        secp256k1_ecdsa_verify(context, &signature, kDigest.data(), &publicKey));
  secp256k1_context_destroy(context);
}

void BM_ContextCreateDestroy(benchmark::State& state) {
  for (auto _ : state) {
    secp256k1_context* context = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    benchmark::DoNotOptimize(context);
    secp256k1_context_destroy(context);
  }
}

}  // namespace

// Short inputs show the fixed cost per call, while at 1 << 20 (1,048,576 bytes) hashing dominates.
// Keep the sizes of both lines equal so that their rows can be compared.
BENCHMARK(BM_Sha256Wrapper)->Arg(32)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_Sha256Bare)->Arg(32)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_SignWrapper);
BENCHMARK(BM_SignBare);
BENCHMARK(BM_VerifyExternalWrapper);
BENCHMARK(BM_VerifyBare);
BENCHMARK(BM_ContextCreateDestroy);

BENCHMARK_MAIN();
