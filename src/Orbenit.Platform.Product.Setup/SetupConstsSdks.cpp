#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>

#include "Runtime/Environment.h"
#include "Runtime/Process.h"
#include "Runtime/Text.h"
#include "SetupConsts.h"

namespace Orbenit::Platform::Product::Setup {
namespace {

// The part of a name before its first "-", so that a pre-release such as
// 9.0.100-preview.7.24407.12 counts as its release.
std::optional<Runtime::Version> ReleaseVersion(std::string_view text) {
  return Runtime::Version::TryParse(text.substr(0, text.find('-')));
}

std::string_view FirstToken(std::string_view line) {
  const std::size_t begin = line.find_first_not_of(' ');
  if (begin == std::string_view::npos) return {};
  const std::size_t end = line.find(' ', begin);
  return line.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
}

void SortHighestFirst(std::vector<Runtime::Version>& versions) {
  std::sort(versions.begin(), versions.end(), std::greater<>());
}

// The versions of "dotnet --list-sdks" output: each line ends with CR LF (the tool's own line
// end); only the first word of a line counts, the rest names the SDK's folder.
std::vector<Runtime::Version> ParseSdkList(std::string_view text) {
  std::vector<Runtime::Version> versions;
  if (Runtime::IsNullOrWhiteSpace(text)) return versions;
  constexpr std::string_view kLineEnd = "\r\n";
  while (!text.empty()) {
    const std::size_t end = text.find(kLineEnd);
    const std::string_view line = text.substr(0, end);
    if (auto version = ReleaseVersion(FirstToken(line))) versions.push_back(*version);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + kLineEnd.size());
  }
  SortHighestFirst(versions);
  versions.erase(std::unique(versions.begin(), versions.end()), versions.end());
  return versions;
}

std::vector<Runtime::Version> ListSdksWithDotnet() {
  Runtime::ProcessStartInfo start_info;
  start_info.file_name = "dotnet";
  start_info.arguments = "--list-sdks";
  start_info.redirect_standard_output = true;
  start_info.redirect_standard_error = true;
  // Its error output is not used: it is drained so that the tool never stalls on it, and not
  // kept, however much the tool writes.
  start_info.discard_standard_error = true;
  std::unique_ptr<Runtime::Process> process = Runtime::Process::Start(start_info);
  const std::string output = process->ReadStandardOutputToEnd();
  // A tool that lingers after it has printed its list is neither waited for longer nor stopped.
  process->WaitForExit(std::chrono::milliseconds(2000));
  return ParseSdkList(output);
}

std::vector<Runtime::Version> ListSdkFolder() {
  const std::filesystem::path sdk_folder = SetupConsts::DotnetFolder() / "sdk";
  std::vector<Runtime::Version> versions;
  // A file of that name is no SDK folder either; a folder that cannot be examined is an error.
  if (!std::filesystem::is_directory(sdk_folder)) return versions;
  for (const auto& entry : std::filesystem::directory_iterator(sdk_folder)) {
    if (!entry.is_directory()) continue;
    if (auto version = ReleaseVersion(entry.path().filename().string())) {
      versions.push_back(*version);
    }
  }
  SortHighestFirst(versions);
  return versions;
}

}  // namespace

std::filesystem::path SetupConsts::DotnetFolder() {
  std::optional<std::string> program_files = Runtime::GetEnvironmentVariable("ProgramW6432");
  // An empty value counts as unset, as it does on the platform that defines the variable.
  if (!program_files || program_files->empty()) {
    return Runtime::ProgramFilesFolder() / "dotnet";
  }
  return std::filesystem::path(*program_files) / "dotnet";
}

std::vector<Runtime::Version> SetupConsts::GetInstalledSdks() {
  try {
    return ListSdksWithDotnet();
  } catch (...) {
    // No usable "dotnet" command: the SDK folder still tells what is installed.
  }
  return ListSdkFolder();
}

}  // namespace Orbenit::Platform::Product::Setup
