#include "Orbenit.Platform.Installer.Base/ProcessExtensions.h"

#include <unicode/locid.h>
#include <unicode/stsearch.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "Orbenit.Platform.Installer.Base/SetupUtils.h"
#include "Runtime/Processes.h"

namespace Orbenit::Platform::Installer::Base {
namespace {

constexpr std::string_view kProductPrefix = "Orben";

bool IsAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Whether the name begins with the prefix in the current culture's linguistic sense: the first
// match of a collation-aware search stands at the name's start. For ASCII names that is an
// exact, case-sensitive prefix.
bool StartsWithLinguistically(std::string_view name, std::string_view prefix) {
  if (IsAscii(name)) return name.starts_with(prefix);
  UErrorCode status = U_ZERO_ERROR;
  icu::StringSearch search(
      icu::UnicodeString::fromUTF8(icu::StringPiece(prefix.data(), prefix.size())),
      icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), name.size())),
      icu::Locale::getDefault(), nullptr, status);
  if (U_FAILURE(status)) return false;
  int32_t position = search.first(status);
  return U_SUCCESS(status) && position == 0;
}

// The code points of a UTF-8 text after simple upper-case mapping; an ill-formed byte stands
// for itself, outside the range of code points, so it only ever matches the same byte.
std::vector<UChar32> UpperCaseCodePoints(std::string_view text) {
  std::vector<UChar32> code_points;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t offset = 0;
  while (offset < length) {
    const int32_t start = offset;
    UChar32 c;
    U8_NEXT(bytes, offset, length, c);
    if (c < 0) {
      code_points.push_back(0x110000 + bytes[start]);
      offset = start + 1;
    } else {
      code_points.push_back(u_toupper(c));
    }
  }
  return code_points;
}

// Ordinal prefix test ignoring case: character by character after simple upper-case mapping.
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  const std::vector<UChar32> upper_text = UpperCaseCodePoints(text);
  const std::vector<UChar32> upper_prefix = UpperCaseCodePoints(prefix);
  return upper_text.size() >= upper_prefix.size() &&
         std::equal(upper_prefix.begin(), upper_prefix.end(), upper_text.begin());
}

// The path with links, "." and ".." resolved and doubled separators folded, as the kernel
// reports an executable's path; the part that does not exist is only normalized. A path that
// cannot be resolved is taken as it stands.
std::string CanonicalPath(const std::string& path) {
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
  return error ? path : canonical.string();
}

void KillIfProductProgram(const Runtime::ProcessInfo& process) {
  if (!StartsWithLinguistically(process.name, kProductPrefix)) return;
  // Not started far enough to have its image, or not ours to read.
  if (process.main_module_path.empty()) return;
  if (!StartsWithIgnoringCase(CanonicalPath(process.main_module_path),
                              CanonicalPath(SetupUtils::GetOrbenRoot()))) {
    return;
  }
  Runtime::KillProcessTree(process);
}

}  // namespace

void ProcessExtensions::KillRunningProcess() {
  for (const Runtime::ProcessInfo& process : Runtime::GetProcesses()) {
    try {
      KillIfProductProgram(process);
    } catch (const std::exception&) {
      // Stopping product programs is best effort: one that ended meanwhile, cannot be read or
      // killed, or whose tree holds this installer stays as it is.
    }
  }
}

}  // namespace Orbenit::Platform::Installer::Base
