// Fuzzes the JSON-RPC request handler with arbitrary request bodies.
//
// The bytes are the body of an HTTP POST, handled as the server's worker
// handles it, against a stand-in client holding one block. No input may crash
// the handler, throw out of it or make it read beyond the body (the
// sanitizers watch). Every answer is one compact JSON object and a line
// feed: "jsonrpc" "2.0", the request's own id, and exactly one of "result"
// and "error", an error carrying a code text that begins with '-'.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <glog/logging.h>
#include <json/reader.h>
#include <json/value.h>

#include "rpc/KytV1.h"
#include "rpc/NetV1.h"
#include "rpc/RpcApi.h"
#include "rpc/RpcRequest.h"
#include "tests/rpc/FakeClient.h"

using namespace dev::rpc;

namespace {

void check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "check failed: %s\n", what);
    abort();
  }
}

// Takes every transaction and keeps none, so a long run does not grow.
class FuzzClient : public test::FakeClient {
 public:
  FuzzClient() {
    recordQueries = false;
    const BlockPtr block = test::makeBlock(key, 1, 1, 2, 1, 1);
    store(block);
    byHash[dev::utils::h256("01")] = block;  // a hash the seed corpus can name
  }
  bool submitTransaction(std::shared_ptr<dev::core::Transaction>,
                         std::chrono::milliseconds) override {
    return true;
  }
};

struct Handler {
  std::shared_ptr<FuzzClient> client = std::make_shared<FuzzClient>();
  RpcApi api{std::make_unique<KytV1>(client), std::make_unique<NetV1>(client)};
};

Json::Value parseAnswer(const std::string& text) {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  check(reader->parse(text.data(), text.data() + text.size(), &value, nullptr),
        "the answer is not JSON");
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FLAGS_minloglevel = google::GLOG_FATAL;  // a failing method writes a line
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static Handler handler;
  // The server hands over the body as text ending at its first NUL.
  const std::string body(reinterpret_cast<const char*>(data), size);
  const std::string answer = handler.api.handleRequest(body.c_str());

  check(!answer.empty() && answer.back() == '\n' && answer.find('\n') == answer.size() - 1,
        "the answer is not one line");
  const Json::Value value = parseAnswer(answer);
  check(value.isObject(), "the answer is not an object");
  check(value["jsonrpc"] == "2.0", "the answer's jsonrpc is not 2.0");
  check(value["id"].isInt() && value["id"].asInt() == RpcRequest(body.c_str()).id,
        "the answer does not carry the request's id");
  const bool isError = value.isMember("error");
  check(isError != value.isMember("result"), "not exactly one of result and error");
  if (isError) {
    const Json::Value& error = value["error"];
    check(error["code"].isString() && error["code"].asString().rfind('-', 0) == 0,
          "an error code that does not begin with '-'");
    check(error["message"].isString(), "an error without its message");
  }
  return 0;
}
