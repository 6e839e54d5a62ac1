// Compiles a pattern with PCRE2 in the constructor and turns each successful match into a map from
// group name to matched text. The constructor also copies the names and numbers of the named
// groups out of the compiled pattern, and Match uses that list to pick its results from the
// offsets PCRE2 reports. Match changes neither, so concurrent calls can share them. The macro has
// to precede pcre2.h, which selects its 8-bit functions by it.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "Runtime/Regex.h"

#include <pcre2.h>

#include <memory>
#include <stdexcept>

namespace Runtime {

// Sole owner of the compiled code: a copy would free it a second time.
struct Regex::Compiled {
  explicit Compiled(pcre2_code* compiled_code) : code(compiled_code) {}
  Compiled(const Compiled&) = delete;
  Compiled& operator=(const Compiled&) = delete;
  ~Compiled() { pcre2_code_free(code); }
  pcre2_code* const code;
};

namespace {

std::string ErrorText(int error_code) {
  PCRE2_UCHAR buffer[256];
  int length = pcre2_get_error_message(error_code, buffer, sizeof buffer);
  return length < 0 ? "unknown error" : std::string(reinterpret_cast<char*>(buffer));
}

}  // namespace

Regex::Regex(std::string_view pattern) {
  std::unique_ptr<pcre2_compile_context, decltype(&pcre2_compile_context_free)> context(
      pcre2_compile_context_create(nullptr), &pcre2_compile_context_free);
  // Whatever newline convention the library was built with, a line feed alone ends a line.
  if (context) pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), 0,
                                   &error_code, &error_offset, context.get());
  if (code == nullptr) {
    throw std::invalid_argument("Invalid regular expression at offset " +
                                std::to_string(error_offset) + ": " + ErrorText(error_code));
  }
  // Owned from here on, so an exception while the names are collected still frees the code.
  compiled_ = std::make_unique<Compiled>(code);
  // Without JIT support the interpreter matches the same way, only slower.
  pcre2_jit_compile(compiled_->code, PCRE2_JIT_COMPLETE);

  std::uint32_t count = 0;
  std::uint32_t entry_size = 0;
  PCRE2_SPTR table = nullptr;
  pcre2_pattern_info(compiled_->code, PCRE2_INFO_NAMECOUNT, &count);
  pcre2_pattern_info(compiled_->code, PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
  pcre2_pattern_info(compiled_->code, PCRE2_INFO_NAMETABLE, &table);
  // An entry holds the group number in two bytes, high byte first, then the zero-terminated name.
  // The bytes 1 and 2 give 1 * 256 + 2 = 258.
  for (std::uint32_t i = 0; i < count; ++i) {
    PCRE2_SPTR entry = table + i * entry_size;
    int number = (entry[0] << 8) | entry[1];
    named_groups_.emplace_back(reinterpret_cast<const char*>(entry + 2), number);
  }
}

// Defaulted here because unique_ptr can delete Compiled only where that type is complete.
Regex::~Regex() = default;

std::optional<std::map<std::string, std::string>> Regex::Match(std::string_view subject) const {
  // Match data of its own for every call, so that threads never share it.
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> match_data(
      pcre2_match_data_create_from_pattern(compiled_->code, nullptr), &pcre2_match_data_free);
  if (!match_data) throw std::bad_alloc();
  int result = pcre2_match(compiled_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()),
                           subject.size(), 0, 0, match_data.get(), nullptr);
  if (result == PCRE2_ERROR_NOMATCH) return std::nullopt;
  if (result < 0) throw std::runtime_error("Regular expression match failed: " + ErrorText(result));

  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match_data.get());
  std::map<std::string, std::string> groups;
  // Offsets lie in pairs indexed by group number: group 2 has its start at 4 and its end at 5, and
  // the values 3 and 7 there yield four bytes.
  for (const auto& [name, number] : named_groups_) {
    PCRE2_SIZE start = ovector[2 * number];
    PCRE2_SIZE end = ovector[2 * number + 1];
    groups[name] =
        start == PCRE2_UNSET ? std::string() : std::string(subject.substr(start, end - start));
  }
  return groups;
}

}  // namespace Runtime
