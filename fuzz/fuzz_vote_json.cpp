// Fuzzes the vote's JSON reader with arbitrary JSON texts.
//
// The text is parsed by the JSON library as the genesis reader parses its
// file, and the value is read as a vote. No input may crash the reader or
// make it read beyond the input (the sanitizers watch); a refusal is an
// exception of the standard hierarchy, as the genesis reader expects. A
// vote that was read prints as JSON, and that JSON reads back to the same
// key, hash, signature and time, and to the number and proof with the
// leading "0x" pairs the reader strips removed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include <glog/logging.h>
#include <json/reader.h>

#include "core/Vote.h"
#include "utils/hex.h"

namespace {

void check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "check failed: %s\n", what);
    abort();
  }
}

bool parse(const std::string& text, Json::Value& value) {
  Json::CharReaderBuilder builder;  // the library's default reader settings
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  try {
    return reader->parse(text.data(), text.data() + text.size(), &value, &errors) && errors.empty();
  } catch (const std::exception&) {
    return false;  // nesting beyond the reader's stack limit throws
  }
}

std::unique_ptr<dev::core::Vote> readVote(const Json::Value& value) {
  try {
    return std::make_unique<dev::core::Vote>(value);
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::string stripped(const std::string& text) {
  return dev::utils::removeHexPrefix(dev::utils::removeHexPrefix(text));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FLAGS_minloglevel = google::GLOG_ERROR;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  Json::Value value;
  if (!parse(std::string(reinterpret_cast<const char*>(data), size), value)) return 0;
  const auto vote = readVote(value);
  if (!vote) return 0;
  const auto again = readVote(vote->toJson());
  check(again != nullptr, "a printed vote does not read back");
  check(again->getPublicKey() == vote->getPublicKey(), "public key changed");
  check(again->getHash() == vote->getHash(), "hash changed");
  check(again->getSignature() == vote->getSignature(), "signature changed");
  check(again->getTimestamp() == vote->getTimestamp(), "timestamp changed");
  check(again->getNumber() == stripped(vote->getNumber()), "number changed");
  check(again->getProof() == stripped(vote->getProof()), "proof changed");
  check(!vote->toJsonString().empty() && !vote->toProtoString(true).empty(), "vote does not print");
  return 0;
}
