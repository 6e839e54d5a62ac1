/*
 * Checks how version texts are parsed, ordered and printed. Parse and TryParse get the same bad
 * inputs, so that the two agree on what is refused, and Parse also has to tell a malformed text
 * from a number out of range.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "Runtime/Version.h"

namespace Runtime {
namespace {

TEST(VersionTest, ParsesTwoToFourComponentsWithSignAndWhiteSpace) {
  EXPECT_EQ(Version::Parse("1.2"), Version(1, 2));
  EXPECT_EQ(Version::Parse("1.2.3"), Version(1, 2, 3));
  EXPECT_EQ(Version::Parse("1.2.3.4"), Version(1, 2, 3, 4));
  // Blanks around a component and a plus sign are accepted and leave no trace in the value.
  EXPECT_EQ(Version::Parse(" 8 .+0\t. 100 "), Version(8, 0, 100));
  EXPECT_EQ(Version::Parse("2147483647.0"), Version(2147483647, 0));
}

TEST(VersionTest, RejectsWhatIsNoVersion) {
  for (const char* text :
       {"", "1", "1.2.3.4.5", "a.b", "1..2", "1.2-preview", "1.2.", "8.0.100-rc.1", "1 2.3"}) {
    EXPECT_FALSE(Version::TryParse(text).has_value()) << text;
    EXPECT_THROW(Version::Parse(text), std::invalid_argument) << text;
  }
  // These have the right shape but a component outside 0 to 2147483647, hence the other exception
  // type.
  for (const char* text : {"2147483648.0", "1.-1", "99999999999.1"}) {
    EXPECT_FALSE(Version::TryParse(text).has_value()) << text;
    EXPECT_THROW(Version::Parse(text), std::out_of_range) << text;
  }
}

// An absent component is not read as 0, so "8.0" and "8.0.0" are different versions.
TEST(VersionTest, MissingComponentRanksBelowZero) {
  EXPECT_LT(Version::Parse("8.0"), Version::Parse("8.0.0"));
  EXPECT_LT(Version::Parse("8.0.0"), Version::Parse("8.0.1"));
  EXPECT_LT(Version::Parse("3.4"), Version::Parse("3.4.1.1057"));
  EXPECT_LT(Version::Parse("3.4.1.1057"), Version::Parse("3.4.1.1058"));
  EXPECT_GT(Version::Parse("9.0.100"), Version::Parse("8.0.403"));
}

TEST(VersionTest, PrintsTheComponentsItHas) {
  EXPECT_EQ(Version::Parse("3.4.1.1057").ToString(), "3.4.1.1057");
  // The text is built from the parsed numbers, so the sign and the blanks are gone.
  EXPECT_EQ(Version::Parse(" +8 . 0 ").ToString(), "8.0");
}

}  // namespace
}  // namespace Runtime
