/*
 * Checks the text helpers with tables of inputs and expected results: white space and trimming,
 * the repair of invalid UTF-8, and the parsing of 32-bit integers. The tables lean towards the
 * edges, such as cut byte sequences and numbers one past a limit, and each failure prints the
 * input that caused it.
 */
#include <gtest/gtest.h>

#include "Runtime/Text.h"

namespace Runtime {
namespace {

TEST(TextTest, WhiteSpaceIsTheUnicodeSet) {
  for (const char* blank : {"", " ", "\t\r\n\v\f", "\u00A0", "\u2003 \u3000", "\u2028\u0085"}) {
    EXPECT_TRUE(IsNullOrWhiteSpace(blank)) << blank;
  }
  // U+200B has no width but is not white space in Unicode. The lone bytes A0 and C2 are the two
  // halves of an encoded no-break space, and neither counts as one by itself.
  for (const char* text : {"x", " x ", "\u200B", "\xA0", "\xC2"}) {
    EXPECT_FALSE(IsNullOrWhiteSpace(text)) << text;
  }
  EXPECT_EQ(Trim(" \u00A0 a b\t\u3000"), "a b");
  EXPECT_EQ(Trim("\"C:\\x\" "), "\"C:\\x\"");
  // A byte that is not valid UTF-8 must survive, while the space after it goes.
  EXPECT_EQ(Trim("\xFF "), "\xFF");
}

TEST(TextTest, ToValidUtf8ReplacesEachInvalidSequence) {
  // The number of replacements depends on how far a sequence was valid. E2 82 is a good start cut
  // short and gives one, while in E0 80 AF the 80 may not follow E0, so each of the three bytes
  // gives its own. The last row passes its length because a plain literal would end at the zero
  // byte.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain 1.2", "plain 1.2"},
      {"\u00E9\u20AC\U0001F600\uFFFD", "\u00E9\u20AC\U0001F600\uFFFD"},
      {"\xFF"
       "1",
       "\uFFFD"
       "1"},
      // A stray continuation byte, cut sequences, an overlong "/", a surrogate, beyond U+10FFFF.
      {"a\x80z", "a\uFFFDz"},
      {"\xE2\x82", "\uFFFD"},
      {"\xE2\x82z\xF0\x9F\x98", "\uFFFDz\uFFFD"},
      {"\xF0\x9F\x98\xE2\x82\xAC", "\uFFFD\u20AC"},
      {"\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD"},
      {"\xC0\xAF", "\uFFFD\uFFFD"},
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(ToValidUtf8(text), expected) << ::testing::PrintToString(text);
  }
}

TEST(TextTest, ParsesInt32AsTheInvariantCultureWritesIt) {
  struct Case {
    const char* text;
    NumberParseResult result;
    std::int32_t value;
  };
  // Leading zeros do not count towards an overflow, and the negative side reaches one further than
  // the positive: -2147483648 fits, 2147483648 does not. A no-break space before the digits is a
  // format error, although IsNullOrWhiteSpace takes it as blank.
  const Case cases[] = {
      {"42", NumberParseResult::kOk, 42},
      {" \t42\r\n", NumberParseResult::kOk, 42},
      {"+7", NumberParseResult::kOk, 7},
      {"-3", NumberParseResult::kOk, -3},
      {"-0", NumberParseResult::kOk, 0},
      {"0002147483647", NumberParseResult::kOk, 2147483647},
      {"-2147483648", NumberParseResult::kOk, -2147483648},
      {"2147483648", NumberParseResult::kOverflow, 0},
      {"-2147483649", NumberParseResult::kOverflow, 0},
      {"99999999999", NumberParseResult::kOverflow, 0},
      {"", NumberParseResult::kFormat, 0},
      {" ", NumberParseResult::kFormat, 0},
      {"+", NumberParseResult::kFormat, 0},
      {"4.5", NumberParseResult::kFormat, 0},
      {"1,000", NumberParseResult::kFormat, 0},
      {"1e3", NumberParseResult::kFormat, 0},
      {"0x10", NumberParseResult::kFormat, 0},
      {"+-1", NumberParseResult::kFormat, 0},
      {"- 1", NumberParseResult::kFormat, 0},
      {"120 files", NumberParseResult::kFormat, 0},
      {"\u00A012", NumberParseResult::kFormat, 0},
  };
  for (const Case& c : cases) {
    std::int32_t value = 0;
    EXPECT_EQ(ParseInt32(c.text, value), c.result) << c.text;
    // The value column means nothing in the rows that fail.
    if (c.result == NumberParseResult::kOk) {
      EXPECT_EQ(value, c.value) << c.text;
    }
    // The optional form must accept the same texts, but does not tell an overflow from a bad
    // format.
    EXPECT_EQ(TryParseInt32(c.text).has_value(), c.result == NumberParseResult::kOk) << c.text;
  }
}

}  // namespace
}  // namespace Runtime
