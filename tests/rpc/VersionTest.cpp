// The version text and its split into the members of kyt_version.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "rpc/KytV1.h"
#include "rpc/versionFields.h"
#include "utils/version.h"

namespace dev {
namespace rpc {
namespace {

// Checks the version text, the kyt_version answer made from it, and the splitting of such text
// into members. The text is one "label: value" pair per line, and setVersion() is called before it
// is used, so that each test also works when run alone. The splitting tests pass their own text to
// versionFields and need no such call.
TEST(VersionTextTest, NineLabelledLinesWithoutFinalNewline) {
  utils::setVersion();
  const std::string& text = utils::version;
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
  // Searching backwards from position 0 can match only at the start, so this is a "starts with"
  // check.
  EXPECT_EQ(text.rfind("Tessivora Version: 0.0.1\nBuild Time: ", 0), 0u);
  EXPECT_NE(text.find("\nRPC: Supported\nCrypto Library: Secp256k1\nTESTS: Unsupported\n"
                      "TOOL: Unsupported"),
            std::string::npos);
  // Nine lines need eight separators, as the last has no newline.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 8);
}

TEST(VersionTextTest, KytVersionHasOneMemberPerLine) {
  utils::setVersion();
  KytV1 kyt{std::weak_ptr<ClientFace>()};  // needs no client
  const RpcResponse response = kyt.call("version", Json::Value());
  ASSERT_FALSE(response.isError());
  const char* labels[] = {"Tessivora Version", "Build Time",      "Build Type",
                          "Git Branch",        "Git Commit Hash", "RPC",
                          "Crypto Library",    "TESTS",           "TOOL"};
  // Nine members in all, together with the nine labels found below, leave no room for an
  // unexpected one.
  EXPECT_EQ(response.result.size(), 9u);
  for (const char* label : labels) EXPECT_TRUE(response.result.isMember(label)) << label;
  EXPECT_EQ(response.result["Tessivora Version"].asString(), "0.0.1");
  EXPECT_EQ(response.result["Crypto Library"].asString(), "Secp256k1");
}

struct FieldsCase {
  const char* text;
  const char* key;  // nullptr: the text adds no member
  const char* value;
};

TEST(VersionFieldsTest, LinesSplitAtFirstColon) {
  // Blanks around the colon are dropped, but those at the end of a value stay: "a: b \t" gives "b
  // \t". Later colons belong to the value, which keeps a time such as 03:04:05 whole. An empty key
  // is allowed, an empty value is not: ": v" adds a member, "a:" adds none.
  const FieldsCase cases[] = {
      {"a: b", "a", "b"},
      {"a:b", "a", "b"},
      {"key \t: \t value", "key", "value"},
      {"Build Time: 2024-01-02 03:04:05", "Build Time", "2024-01-02 03:04:05"},
      {"a: b: c", "a", "b: c"},
      {"a: b \t", "a", "b \t"},
      {": v", "", "v"},
      {"no colon", nullptr, nullptr},
      {"a:", nullptr, nullptr},
      {"a: \t ", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const FieldsCase& c : cases) {
    const Json::Value fields = versionFields(c.text);
    if (c.key == nullptr) {
      EXPECT_EQ(fields.size(), 0u) << c.text;
    } else {
      EXPECT_EQ(fields.size(), 1u) << c.text;
      EXPECT_EQ(fields[c.key].asString(), c.value) << c.text;
    }
  }
}

TEST(VersionFieldsTest, LaterLineReplacesEarlierKey) {
  const Json::Value fields = versionFields("a: x\nb: y\na: z");
  // Three lines give two members, since the second "a" takes the place of the first.
  EXPECT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields["a"].asString(), "z");
  EXPECT_EQ(fields["b"].asString(), "y");
}

}  // namespace
}  // namespace rpc
}  // namespace dev
