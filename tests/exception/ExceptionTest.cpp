/*
 * Checks that an exception thrown through TESS_THROW carries its origin, its wrapped type and its
 * tagged values, and that this text is readable in more than one way. Both tests trigger the same
 * helper, which throws with a comment and a path attached, then catch it through different bases.
 * The first searches the diagnostic text piece by piece; the second checks the lifetime of the
 * what() pointer.
 */
#include <cstring>
#include <string>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/get_error_info.hpp>
#include <gtest/gtest.h>

#include "exception/Exception.h"

namespace dev {
namespace testing_exception {

class SampleError : public virtual exception::Exception {};

// The tests look for this function's plain name in the diagnostic text, so renaming it means
// changing the expected location line too.
[[noreturn]] void commitNullBatch() {
  TESS_THROW(SampleError() << exception::errinfo_comment("Cannot commit null batch")
                           << exception::errinfo_path("/data/blocks"));
}

TEST(ExceptionTest, DiagnosticTextNamesLocationTypeAndTaggedValues) {
  try {
    commitNullBatch();
    FAIL() << "no throw";
  } catch (const boost::exception& e) {
    const std::string text = boost::diagnostic_information(e);
    // Location line: file(line): Throw in function <plain name>
    EXPECT_NE(text.find("ExceptionTest.cpp("), std::string::npos) << text;
    EXPECT_NE(text.find("): Throw in function commitNullBatch\n"), std::string::npos) << text;
    EXPECT_NE(
        text.find(
            "Dynamic exception type: boost::wrapexcept<dev::testing_exception::SampleError>\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("[dev::exception::tag_comment*] = Cannot commit null batch\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[dev::exception::tag_path*] = /data/blocks\n"), std::string::npos) << text;
    // boost::exception does not derive from std::exception, so a cross-cast through the dynamic
    // type is needed to reach what().
    const std::exception* standard = dynamic_cast<const std::exception*>(&e);
    ASSERT_NE(standard, nullptr);
    EXPECT_EQ(text, standard->what());
  }
}

TEST(ExceptionTest, WhatIsStableAndCatchableByEveryBase) {
  try {
    commitNullBatch();
  } catch (const exception::Exception& e) {
    const char* first = e.what();
    ASSERT_NE(first, nullptr);
    // Copied before the later calls, so that the last look through `first` would reveal a buffer
    // overwritten in between.
    const std::string copy(first);
    EXPECT_EQ(std::string(e.what()), copy);
    EXPECT_EQ(e.what(), first);  // the text lives in the object
    const std::string diagnostic = boost::diagnostic_information(e);
    EXPECT_EQ(diagnostic, copy);
    EXPECT_EQ(std::string(first), copy);  // an earlier pointer stays valid
    const std::string* comment = boost::get_error_info<exception::errinfo_comment>(e);
    ASSERT_NE(comment, nullptr);
    EXPECT_EQ(*comment, "Cannot commit null batch");
  }
  EXPECT_THROW(commitNullBatch(), SampleError);
  EXPECT_THROW(commitNullBatch(), std::exception);
}

}  // namespace testing_exception
}  // namespace dev
