// The routing rule: which family and which method name a request's method
// text reaches.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "rpc/RpcApi.h"
#include "rpc/RpcRequest.h"

namespace dev {
namespace rpc {
namespace {

// Where the last call went; shared by the two recording families.
struct CallRecord {
  // Stays empty when no family is called, which is what the rows with an empty family compare
  // against.
  std::string family;
  std::string name;
  Json::Value params;
};

// A family that records each call and answers with its own word.
template <typename Face>
class RecordingFamily : public Face {
 public:
  // The record is kept by reference and must outlive the family. In the initialisers the names in
  // parentheses mean the parameters, so the word is moved from the argument.
  RecordingFamily(std::string word, CallRecord& record) : word(std::move(word)), record(record) {}
  RpcResponse call(const std::string& name, const Json::Value& params) override {
    record = {word, name, params};
    // The word comes back as the result, so a test can see that the reply is from the family that
    // was recorded.
    return RpcResponse(Json::Value(word));
  }

 private:
  const std::string word;
  CallRecord& record;
};

// Routing is expected to go through call(). The named methods leave the record untouched and
// answer InternalError, so a route straight to one of them would fail the test.
class RecordingKyt : public RecordingFamily<KytFace> {
 public:
  using RecordingFamily::RecordingFamily;
// Shared by both recording classes, and therefore undefined only at the end of the second.
#define TESS_UNUSED_METHOD(m)                  \
  RpcResponse m(const Json::Value&) override { \
    return RpcResponse(InternalError);         \
  }
  TESS_UNUSED_METHOD(version)
  TESS_UNUSED_METHOD(syncing)
  TESS_UNUSED_METHOD(sendTransaction)
  TESS_UNUSED_METHOD(getBlocksByHeight)
  TESS_UNUSED_METHOD(getBlocksByIndex)
  TESS_UNUSED_METHOD(getBlockByHash)
  TESS_UNUSED_METHOD(getBlockTransactionCountByHash)
  TESS_UNUSED_METHOD(getBlockVoteCountByHash)
  TESS_UNUSED_METHOD(getBlockPunishCountByHash)
  TESS_UNUSED_METHOD(getTransactionByBlockHashAndIndex)
  TESS_UNUSED_METHOD(getVoteByBlockHashAndIndex)
  TESS_UNUSED_METHOD(getPunishByBlockHashAndIndex)
};

class RecordingNet : public RecordingFamily<NetFace> {
 public:
  using RecordingFamily::RecordingFamily;
  TESS_UNUSED_METHOD(listening)
#undef TESS_UNUSED_METHOD
};

struct RouteCase {
  const char* method;
  const char* family;  // "" for MethodNotFound without any family called
  const char* name;
};

TEST(RoutingTest, MethodTextSelectsFamilyAndName) {
  // The text splits at its first underscore, and the part before it must be a beginning of "kyt"
  // or "net". "ne_listening" thus reaches net, while "nett_listening" is too long and reaches
  // nothing. An empty beginning fits both, and kyt wins. Everything after that underscore is the
  // name, even when empty or holding more underscores: "kyt__x" gives "_x". Text without an
  // underscore reaches no family, and case counts.
  const RouteCase cases[] = {
      {"kyt_getBlockByHash", "kyt", "getBlockByHash"},
      {"net_listening", "net", "listening"},
      {"ky_version", "kyt", "version"},
      {"k_version", "kyt", "version"},
      {"_version", "kyt", "version"},
      {"_listening", "kyt", "listening"},
      {"n_listening", "net", "listening"},
      {"ne_listening", "net", "listening"},
      {"kyt_net_listening", "kyt", "net_listening"},
      {"kyt__x", "kyt", "_x"},
      {"kyt_", "kyt", ""},
      {"net_", "net", ""},
      {"kytx_version", "", ""},
      {"nett_listening", "", ""},
      {"Kyt_version", "", ""},
      {"x_version", "", ""},
      {"version", "", ""},
      {"", "", ""},
  };
  for (const RouteCase& c : cases) {
    // A new record for each row keeps an earlier route from passing for this one; it is declared
    // before api, whose families refer to it.
    CallRecord record;
    RpcApi api(std::make_unique<RecordingKyt>("kyt", record),
               std::make_unique<RecordingNet>("net", record));
    const std::string body = std::string("{\"jsonrpc\":\"2.0\",\"method\":\"") + c.method +
                             "\",\"params\":{\"p\":1},\"id\":1}";
    // handleCall takes the parsed request and returns the response object, so no reply text has to
    // be read back.
    const RpcResponse response = api.handleCall(RpcRequest(body.c_str()));
    EXPECT_EQ(record.family, c.family) << c.method;
    EXPECT_EQ(record.name, c.name) << c.method;
    if (std::string(c.family).empty()) {
      EXPECT_EQ(response.error.code, MethodNotFound.code) << c.method;
    } else {
      EXPECT_EQ(response.result.asString(), c.family) << c.method;
      // The params must arrive at the family unchanged, not just the name.
      EXPECT_EQ(record.params["p"].asInt(), 1) << c.method;
    }
  }
}

}  // namespace
}  // namespace rpc
}  // namespace dev
