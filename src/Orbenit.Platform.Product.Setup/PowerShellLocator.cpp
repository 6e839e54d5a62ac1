/*
 * Walks PATH once per candidate name and settles for the first regular file, without starting it
 * or checking that it may be executed.
 */
#include "PowerShellLocator.h"

#include <filesystem>
#include <string_view>

#include "Runtime/Environment.h"
#include "Runtime/Text.h"

namespace Orbenit::Platform::Product::Setup {
namespace {

bool IsFile(const std::filesystem::path& path) {
  std::error_code error;
  // The error_code overload reports an unreadable entry as false instead of throwing, so the
  // search moves on to the next one.
  return std::filesystem::is_regular_file(path, error);
}

}  // namespace

std::string PowerShellLocator::Resolve() {
  for (const char* stem : {"pwsh", "powershell"}) {
    std::string path;
    if (TryFindOnPath(std::string(stem) + std::string(Runtime::kExecutableSuffix), path)) {
      return path;
    }
  }
  throw PowerShellExecutableNotFoundException();
}

bool PowerShellLocator::TryFindOnPath(const std::string& executable_name, std::string& path) {
  const std::string search_path = Runtime::GetEnvironmentVariable("PATH").value_or("");
  std::string_view rest = search_path;
  while (true) {
    const std::size_t end = rest.find(Runtime::kPathListSeparator);
    const std::string_view entry = Runtime::Trim(rest.substr(0, end));
    if (!entry.empty()) {
      std::filesystem::path candidate = std::filesystem::path(entry) / executable_name;
      if (IsFile(candidate)) {
        path = candidate.string();
        return true;
      }
    }
    // No separator left means that the last entry has just been tried. Were the separator ":",
    // "/a::/b" would give "/a", an empty entry that is skipped, and "/b".
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  path.clear();
  return false;
}

}  // namespace Orbenit::Platform::Product::Setup
