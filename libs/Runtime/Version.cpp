/*
 * Turns dotted text into a Version and back. Parse and TryParse share one path: TryParseParts
 * splits the text at its dots, checks the count, converts each part in order and builds the
 * version only when all of them are valid. Parse turns the resulting error into an exception,
 * while TryParse drops the reason and returns an empty optional. An absent component travels as -1
 * from parsing through to ToString.
 */
#include "Runtime/Version.h"

#include <stdexcept>
#include <vector>

#include "Runtime/Text.h"

namespace Runtime {
namespace {

enum class ComponentError { kNone, kFormat, kOverflow, kNegative };

ComponentError ParseComponent(std::string_view text, std::int32_t& value) {
  switch (ParseInt32(text, value)) {
    case NumberParseResult::kOk:
      return value < 0 ? ComponentError::kNegative : ComponentError::kNone;
    case NumberParseResult::kFormat:
      return ComponentError::kFormat;
    case NumberParseResult::kOverflow:
      return ComponentError::kOverflow;
  }
  return ComponentError::kFormat;
}

// Keeps empty pieces, so "3.4." gives "3", "4" and "", and an empty text gives one empty piece.
// The views point into `text` and must not outlive it.
std::vector<std::string_view> SplitAtDots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// Parses into `version`; `wrong_count` tells a text without two to four components.
ComponentError TryParseParts(std::string_view text, std::optional<Version>& version,
                             bool& wrong_count) {
  std::vector<std::string_view> parts = SplitAtDots(text);
  wrong_count = parts.size() < 2 || parts.size() > 4;
  if (wrong_count) return ComponentError::kFormat;
  // Slots past the last part keep -1, so "8.0" becomes 8, 0, -1, -1. Text can't produce that
  // marker itself, since ParseComponent rejects negative values.
  std::int32_t values[4] = {-1, -1, -1, -1};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    ComponentError error = ParseComponent(parts[i], values[i]);
    // The first bad component from the left decides the error, and `version` stays empty.
    if (error != ComponentError::kNone) return error;
  }
  version.emplace(values[0], values[1], values[2], values[3]);
  return ComponentError::kNone;
}

}  // namespace

Version::Version(std::int32_t major, std::int32_t minor, std::int32_t build, std::int32_t revision)
    : major_(major), minor_(minor), build_(build), revision_(revision) {}

Version Version::Parse(std::string_view text) {
  std::optional<Version> version;
  bool wrong_count = false;
  switch (TryParseParts(text, version, wrong_count)) {
    case ComponentError::kNone:
      return *version;
    case ComponentError::kFormat:
      // Both a wrong count and a malformed number arrive as kFormat; only this flag tells them
      // apart.
      if (wrong_count) {
        throw std::invalid_argument(
            "Version string portion was too short or too long. (Parameter 'input')");
      }
      throw std::invalid_argument("Input string was not in a correct format.");
    case ComponentError::kOverflow:
      throw std::out_of_range("Value was either too large or too small for an Int32.");
    case ComponentError::kNegative:
      throw std::out_of_range(
          "Version's parameters must be greater than or equal to zero. (Parameter 'version')");
  }
  throw std::invalid_argument("Input string was not in a correct format.");
}

std::optional<Version> Version::TryParse(std::string_view text) {
  std::optional<Version> version;
  bool wrong_count = false;
  if (TryParseParts(text, version, wrong_count) != ComponentError::kNone) return std::nullopt;
  return version;
}

std::string Version::ToString() const {
  std::string text = std::to_string(major_) + "." + std::to_string(minor_);
  if (build_ >= 0) text += "." + std::to_string(build_);
  // A revision is shown only after a build: 2, 1, -1, 5 gives "2.1", not a misleading "2.1.5".
  if (build_ >= 0 && revision_ >= 0) text += "." + std::to_string(revision_);
  return text;
}

}  // namespace Runtime
