// Fuzzes the genesis file reader with arbitrary file texts.
//
// The text is read by the same reader the node's start-up uses, in the form
// that reports a refusal instead of ending the process with its FATAL line.
// No input may crash the reader, let an exception other than a refusal
// escape, or make it read beyond the input (the sanitizers watch). Every
// text is either refused, with a line, or accepted with the values the slot
// clock and the first round rely on: a slot length of at least one second
// and at least one genesis vote.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <boost/filesystem/path.hpp>
#include <glog/logging.h>

#include "core/Genesis.h"

namespace {

void check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "check failed: %s\n", what);
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FLAGS_minloglevel = google::GLOG_ERROR;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto reading = dev::core::readGenesisText(text, boost::filesystem::path("genesis.json"));
  check(reading.meta.has_value() == reading.refusal.empty(),
        "neither or both of values and refusal");
  if (!reading.meta) return 0;
  check(reading.meta->blockTime >= 1, "slot length below one second accepted");
  check(!reading.meta->votes.empty(), "genesis without votes accepted");
  for (const auto& vote : reading.meta->votes) check(vote != nullptr, "null genesis vote");
  return 0;
}
