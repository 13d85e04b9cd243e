// Request bodies against the exact response text: parse errors, invalid
// requests, id handling, comments, trailing text, NUL bytes and nesting.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "rpc/KytV1.h"
#include "rpc/NetV1.h"
#include "rpc/RpcApi.h"
#include "rpc/RpcRequest.h"
#include "tests/rpc/FakeClient.h"

namespace dev {
namespace rpc {
namespace {

// Sends whole request bodies through RpcApi, with the real families over one fake client, and
// compares the complete reply text, final newline included. A body can fail at three stages: as
// JSON, as a request, and when its method is looked up or run. A parse error answers with id 0,
// while later failures keep the request's id if it was usable. The helpers build the recurring
// requests and replies, so a table row shows only what is special about it. The last test looks at
// RpcRequest alone, before any dispatch.
const std::string kParseError =
    "{\"error\":{\"code\":\"-32700\",\"message\":\"Parse error\"},\"id\":0,\"jsonrpc\":\"2.0\"}\n";
// The code stands in quotes because the replies carry it as a JSON string, not as a number. Pass 0
// when the request has no usable id.
std::string invalidRequest(int id) {
  return "{\"error\":{\"code\":\"-32600\",\"message\":\"Invalid request\"},\"id\":" +
         std::to_string(id) + ",\"jsonrpc\":\"2.0\"}\n";
}
std::string methodNotFound(int id) {
  return "{\"error\":{\"code\":\"-32601\",\"message\":\"Method not found\"},\"id\":" +
         std::to_string(id) + ",\"jsonrpc\":\"2.0\"}\n";
}
// The answer of net_listening with the fake's default settings.
std::string listening(const std::string& id) {
  return "{\"id\":" + id +
         ",\"jsonrpc\":\"2.0\",\"result\":{\"HTTP Addr\":\"127.0.0.1\",\"HTTP Port\":8545,"
         "\"TCP\":30303,\"UDP\":30303}}\n";
}
// A well-formed net_listening request with the given id text.
std::string request(const std::string& id) {
  // The id is pasted in as raw JSON, so the caller chooses its type: 9.0 gives a real number, true
  // a boolean, and a 9 with its own quotes a string.
  return "{\"jsonrpc\":\"2.0\",\"method\":\"net_listening\",\"params\":[],\"id\":" + id + "}";
}
// Gives balanced empty arrays: depth 2 is "[[]]".
std::string nested(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

struct BodyCase {
  const char* name;
  std::string body;  // may hold NUL bytes; read up to the first
  std::string expected;
};

class RequestTableTest : public ::testing::Test {
 protected:
  // Must stay declared before api: members are initialised in order, and the initialiser of api
  // uses client.
  std::shared_ptr<test::FakeClient> client = std::make_shared<test::FakeClient>();
  RpcApi api{std::make_unique<KytV1>(client), std::make_unique<NetV1>(client)};
};

TEST_F(RequestTableTest, BodiesGiveExactResponses) {
  // Ids must fit a signed 32-bit integer: 2147483647 comes back unchanged, while 2147483648 makes
  // the request invalid and the reply carries 0. 9.0 has no fraction and comes back as 9, but 1.5
  // is refused. For params, null counts as present and only a missing member is invalid. The
  // nesting rows lie on both sides of the reader's limit: 900 arrays pass, 5000 must come back as
  // a parse error rather than as an exception.
  const BodyCase cases[] = {
      {"empty body", "", kParseError},
      {"unfinished object", "{", kParseError},
      {"not JSON", "hello", kParseError},
      {"batch", "[" + request("1") + "]", invalidRequest(0)},
      {"number", "5", invalidRequest(0)},
      {"string", "\"x\"", invalidRequest(0)},
      {"null", "null", invalidRequest(0)},
      {"missing params keeps id", "{\"jsonrpc\":\"2.0\",\"method\":\"net_listening\",\"id\":9}",
       invalidRequest(9)},
      {"params null is valid",
       "{\"jsonrpc\":\"2.0\",\"method\":\"net_listening\",\"params\":null,\"id\":9}",
       listening("9")},
      {"version text not compared",
       "{\"jsonrpc\":\"1.0\",\"method\":\"net_listening\",\"params\":[],\"id\":9}", listening("9")},
      {"jsonrpc beginning with '-' is an error of its own",
       "{\"jsonrpc\":\"-5\",\"method\":\"kyt_version\",\"params\":[],\"id\":9}",
       "{\"error\":{\"code\":\"-5\",\"message\":\"kyt_version\"},\"id\":9,\"jsonrpc\":\"2.0\"}\n"},
      {"missing jsonrpc keeps id", "{\"method\":\"net_listening\",\"params\":[],\"id\":4}",
       invalidRequest(4)},
      {"jsonrpc not a string",
       "{\"jsonrpc\":2,\"method\":\"net_listening\",\"params\":[],\"id\":4}", invalidRequest(4)},
      {"method not a string", "{\"jsonrpc\":\"2.0\",\"method\":5,\"params\":[],\"id\":3}",
       invalidRequest(3)},
      {"missing id", "{\"jsonrpc\":\"2.0\",\"method\":\"net_listening\",\"params\":[]}",
       invalidRequest(0)},
      {"id 9.0 counts", request("9.0"), listening("9")},
      {"id as string", request("\"9\""), invalidRequest(0)},
      {"fractional id", request("1.5"), invalidRequest(0)},
      {"id 2^31", request("2147483648"), invalidRequest(0)},
      {"id -2^31 - 1", request("-2147483649"), invalidRequest(0)},
      {"id 2^31 - 1", request("2147483647"), listening("2147483647")},
      {"id -2^31", request("-2147483648"), listening("-2147483648")},
      {"boolean id", request("true"), invalidRequest(0)},
      {"comment before", "/* a comment */ " + request("2"), listening("2")},
      {"line comment before", "// a comment\n" + request("2"), listening("2")},
      {"trailing text ignored", request("2") + " trailing {", listening("2")},
      {"NUL after the request", request("2") + std::string(1, '\0') + "junk", listening("2")},
      {"NUL inside the request",
       "{\"jsonrpc\":\"2.0\"" + std::string(1, '\0') + ",\"method\":\"net_listening\"}",
       kParseError},
      {"method cut at an escaped NUL",
       "{\"jsonrpc\":\"2.0\",\"method\":\"net_listening\\u0000x\",\"params\":[],\"id\":6}",
       listening("6")},
      {"nesting within the reader's limit",
       "{\"jsonrpc\":\"2.0\",\"method\":\"net_listening\",\"params\":" + nested(900) + ",\"id\":7}",
       listening("7")},
      {"nesting too deep in params",
       "{\"jsonrpc\":\"2.0\",\"method\":\"net_listening\",\"params\":" + nested(5000) +
           ",\"id\":7}",
       kParseError},
      {"nesting too deep, unterminated", std::string(200000, '['), kParseError},
      {"unknown method keeps id",
       "{\"jsonrpc\":\"2.0\",\"method\":\"kyt_nothing\",\"params\":[],\"id\":42}",
       methodNotFound(42)},
      {"empty method name", "{\"jsonrpc\":\"2.0\",\"method\":\"kyt_\",\"params\":[],\"id\":1}",
       methodNotFound(1)},
      {"result null is written",
       "{\"jsonrpc\":\"2.0\",\"method\":\"kyt_getBlockByHash\",\"params\":[\"0x0\"],\"id\":3}",
       "{\"id\":3,\"jsonrpc\":\"2.0\",\"result\":null}\n"},
      {"invalid params",
       "{\"jsonrpc\":\"2.0\",\"method\":\"kyt_getBlockByHash\",\"params\":[],\"id\":3}",
       "{\"error\":{\"code\":\"-32602\",\"message\":\"Invalid params\"},\"id\":3,"
       "\"jsonrpc\":\"2.0\"}\n"},
  };
  // One api serves all rows, so a bad body must not disturb the answers to the bodies after it.
  for (const BodyCase& c : cases) {
    EXPECT_EQ(api.handleRequest(c.body.c_str()), c.expected) << c.name;
  }
}

TEST(RpcRequestTest, InvalidRequestHasNullParams) {
  // The params member is missing, and the array under "x" must not be taken for it.
  const RpcRequest invalid("{\"jsonrpc\":\"2.0\",\"method\":\"m\",\"id\":1,\"x\":[1]}");
  // A failed request carries its error in the ordinary members: the code in jsonrpc, the message
  // in method. That is also why the table's request with jsonrpc "-5" is answered as an error with
  // code "-5" and its method text as the message.
  EXPECT_EQ(invalid.jsonrpc, "-32600");
  EXPECT_EQ(invalid.method, "Invalid request");
  EXPECT_TRUE(invalid.params.isNull());
  EXPECT_EQ(invalid.id, 1);

  const RpcRequest valid("{\"jsonrpc\":\"2.0\",\"method\":\"m\",\"id\":1,\"params\":{\"a\":[1]}}");
  EXPECT_EQ(valid.jsonrpc, "2.0");
  EXPECT_EQ(valid.params["a"][0].asInt(), 1);
}

}  // namespace
}  // namespace rpc
}  // namespace dev
