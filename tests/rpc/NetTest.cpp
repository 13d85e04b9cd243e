// The network family: the listening settings it reports, its one name, and
// an expired client.
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <json/writer.h>

#include "rpc/NetV1.h"
#include "tests/rpc/FakeClient.h"

namespace dev {
namespace rpc {
namespace {

// Runs NetV1 against a fake client and checks what it answers. The tests put their settings on the
// client, hand it to a NetV1 and ask through call() by method name; one also takes a reference
// answer from listening() directly. The result is turned into one line of JSON text for
// comparison, or only the error code is looked at.
std::string compact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  // With no indentation the writer adds no line breaks or spaces, so the result can be compared
  // with a one-line literal.
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

struct ListeningCase {
  const char* name;
  uint16_t tcp;
  uint16_t udp;
  bool http;
  const char* expected;
};

TEST(NetFamilyTest, ListeningReportsPortsAndHttpSettings) {
  const ListeningCase cases[] = {
      {"defaults", 30303, 30303, true,
       "{\"HTTP Addr\":\"127.0.0.1\",\"HTTP Port\":8545,\"TCP\":30303,\"UDP\":30303}"},
      {"different ports", 30310, 40000, true,
       "{\"HTTP Addr\":\"127.0.0.1\",\"HTTP Port\":8545,\"TCP\":30310,\"UDP\":40000}"},
      {"without HTTP", 1, 65535, false, "{\"TCP\":1,\"UDP\":65535}"},
  };
  for (const ListeningCase& c : cases) {
    auto client = std::make_shared<test::FakeClient>();
    client->tcp = c.tcp;
    client->udp = c.udp;
    client->httpOn = c.http;
    NetV1 net{client};
    EXPECT_EQ(compact(net.call("listening", Json::Value()).result), c.expected) << c.name;
  }
}

TEST(NetFamilyTest, ParamsAreIgnored) {
  auto client = std::make_shared<test::FakeClient>();
  NetV1 net{client};
  // Null params give the reference; an empty array, an object and a string must then give an equal
  // result.
  const Json::Value reference = net.listening(Json::Value()).result;
  Json::Value object(Json::objectValue);
  object["x"] = 1;
  for (const Json::Value& params : {Json::Value(Json::arrayValue), object, Json::Value("s")}) {
    EXPECT_EQ(net.call("listening", params).result, reference);
  }
}

TEST(NetFamilyTest, OnlyListeningIsKnown) {
  auto client = std::make_shared<test::FakeClient>();
  NetV1 net{client};
  // Names are matched whole and by case, so neither a capital L nor a trailing underscore reaches
  // listening.
  for (const char* name : {"Listening", "listening_", "", "version", "peerCount"}) {
    EXPECT_EQ(net.call(name, Json::Value()).error.code, MethodNotFound.code) << name;
  }
}

TEST(NetFamilyTest, ExpiredClientAnswersInternalError) {
  auto client = std::make_shared<test::FakeClient>();
  NetV1 net{client};
  // This drops the test's own reference; the expected error also shows that NetV1 does not keep
  // the client alive.
  client.reset();
  EXPECT_EQ(net.call("listening", Json::Value()).error.code, InternalError.code);
}

}  // namespace
}  // namespace rpc
}  // namespace dev
