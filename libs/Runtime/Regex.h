#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Runtime {

// A regular expression, compiled once (and prepared for repeated use) and then matched from any
// number of threads at once. The pattern is taken as written in PCRE2 syntax, named groups
// "(?<name>...)" included; matching is case-sensitive and unanchored, and the dot matches any
// character but a line feed.
class Regex {
 public:
  // Throws std::invalid_argument when the pattern does not compile.
  explicit Regex(std::string_view pattern);
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;
  ~Regex();

  // The text of every named group of the first match in the subject (empty for a group that
  // took no part in it), or nothing when the expression does not match.
  std::optional<std::map<std::string, std::string>> Match(std::string_view subject) const;

 private:
  struct Compiled;
  std::unique_ptr<Compiled> compiled_;
  std::vector<std::pair<std::string, int>> named_groups_;
};

}  // namespace Runtime
