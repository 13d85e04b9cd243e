/*
 * Checks that forLog turns raw bytes into printable ASCII and bounds long text.
 */
#include <gtest/gtest.h>

#include "utils/logText.h"

namespace dev {
namespace utils {
namespace {

TEST(LogTextTest, EscapesEverythingButPrintableAscii) {
  EXPECT_EQ(forLog("plain text: 1.2.3.4"), "plain text: 1.2.3.4");
  // Length 11 keeps the bytes after the NUL. The backslash is escaped too, so escapes stay
  // unambiguous.
  EXPECT_EQ(forLog(std::string("a\r\nb\0c\\d\x7f\xc3\xa9", 11)),
            "a\\x0d\\x0ab\\x00c\\x5cd\\x7f\\xc3\\xa9");
}

TEST(LogTextTest, CutsLongTextAndNamesItsLength) {
  EXPECT_EQ(forLog(std::string(logTextLimit, 'a')), std::string(logTextLimit, 'a'));
  // The literal 257 holds only while logTextLimit is 256.
  EXPECT_EQ(forLog(std::string(logTextLimit + 1, 'a')),
            std::string(logTextLimit, 'a') + "...(257 bytes)");
}

}  // namespace
}  // namespace utils
}  // namespace dev
