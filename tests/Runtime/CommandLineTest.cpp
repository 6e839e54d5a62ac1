/*
 * Checks two text splitters by table and by example: one turns a command line into arguments, the
 * other turns chunks of output into lines. Both are compared with exact expected lists, so empty
 * arguments and empty lines count.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/LineSplitter.h"
#include "Runtime/Process.h"

namespace Runtime {
namespace {

struct SplitCase {
  std::string command_line;
  std::vector<std::string> arguments;
};

// Backslashes are special only before a quote: two give one backslash and a working quote, three
// give one backslash and a literal quote. Inside quotes, a doubled quote is a literal one and the
// quoting goes on.
TEST(SplitCommandLineTest, SplitsAsTheChildWouldSeeIt) {
  const std::vector<SplitCase> cases = {
      {"", {}},
      {" \t ", {}},
      {"a b\tc", {"a", "b", "c"}},
      {"  a   b  ", {"a", "b"}},
      {R"("a b" c)", {"a b", "c"}},
      {R"(a"b c"d)", {"ab cd"}},
      {R"("" x)", {"", "x"}},
      {R"(-b "" -r "")", {"-b", "", "-r", ""}},
      {R"(a\b\\c)", {R"(a\b\\c)"}},
      {R"(a\\"b c")", {R"(a\b c)"}},
      {R"(a\"b)", {R"(a"b)"}},
      {R"(a\\\"b)", {R"(a\"b)"}},
      {R"("a\\" b)", {R"(a\)", "b"}},
      {R"("C:\Program Files\x\\")", {R"(C:\Program Files\x\)"}},
      {R"(trailing\\)", {R"(trailing\\)"}},
      {R"("a""b c" d)", {R"(a"b c)", "d"}},
      {R"("a""b" c)", {R"(a"b)", "c"}},
      {R"("unterminated a b)", {"unterminated a b"}},
      {R"(--token "t0k" -u John Smith -f true)",
       {"--token", "t0k", "-u", "John", "Smith", "-f", "true"}},
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(SplitCommandLine(c.command_line), c.arguments) << c.command_line;
  }
}

std::vector<std::string> SplitLines(const std::vector<std::string>& chunks) {
  std::vector<std::string> lines;
  LineSplitter splitter;
  auto sink = [&lines](std::string line) { lines.push_back(std::move(line)); };
  for (const std::string& chunk : chunks) splitter.Feed(chunk, sink);
  splitter.Finish(sink);
  return lines;
}

// Feeding single bytes must match feeding the whole text, so a CR at the end of a chunk is
// remembered and a following LF adds no line. In "d\r\r\ne" the first CR ends "d" and the CR LF
// ends an empty line.
TEST(LineSplitterTest, EndsLinesAtCrLfAndCrLfAlsoAcrossChunks) {
  const std::string text = "a\r\nb\rc\n\nd\r\r\ne";
  const std::vector<std::string> expected = {"a", "b", "c", "", "d", "", "e"};
  EXPECT_EQ(SplitLines({text}), expected);
  std::vector<std::string> bytes;
  for (char c : text) bytes.emplace_back(1, c);
  EXPECT_EQ(SplitLines(bytes), expected);
  EXPECT_EQ(SplitLines({"x\r", "\ny\r"}), (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(SplitLines({""}).empty());
}

}  // namespace
}  // namespace Runtime
