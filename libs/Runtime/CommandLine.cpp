/*
 * Splits a command line by the Windows quoting rules, in which backslashes are special only before
 * a double quote.
 */
#include <string>
#include <string_view>
#include <vector>

#include "Runtime/Process.h"

namespace Runtime {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view command_line) {
  std::vector<std::string> arguments;
  std::size_t i = 0;
  const std::size_t n = command_line.size();
  while (true) {
    while (i < n && IsBlank(command_line[i])) ++i;
    if (i == n) break;

    std::string argument;
    bool in_quotes = false;
    while (i < n) {
      std::size_t backslashes = 0;
      while (i < n && command_line[i] == '\\') {
        ++backslashes;
        ++i;
      }
      if (i < n && command_line[i] == '"') {
        // Each pair before a quote gives one backslash, and an odd one left over makes the quote
        // literal: three backslashes and a quote become \".
        argument.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          argument += '"';
        } else if (in_quotes && i + 1 < n && command_line[i + 1] == '"') {
          // A doubled quote inside quotes adds one quote and leaves the quoted section open.
          argument += '"';
          ++i;
        } else {
          in_quotes = !in_quotes;
        }
        ++i;
        continue;
      }
      argument.append(backslashes, '\\');
      if (i == n || (!in_quotes && IsBlank(command_line[i]))) break;
      argument += command_line[i];
      ++i;
    }
    // A bare "" arrives here as an empty argument and is kept.
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

}  // namespace Runtime
