#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "Orbenit.Platform.CheckSum.Calculator/DirectoryCheckSum.h"
#include "Orbenit.Platform.Installer.Base/SetupUtils.h"
#include "Runtime/ZipArchive.h"
#include "ToolInstaller.h"

namespace Orbenit::Platform::Product::Setup {
namespace {

namespace fs = std::filesystem;
using CheckSum::Calculator::DirectoryCheckSum;

// Characters that no file name may hold on the platform the versions are named for.
constexpr std::string_view kForbiddenNameCharacters = "<>:\"|?*\\/";

// The link beside the version folders; no version may take its name.
constexpr std::string_view kLatestLinkName = "latest";

bool EqualsOrdinalIgnoreCase(std::string_view left, std::string_view right) {
  return left.size() == right.size() &&
         std::equal(left.begin(), left.end(), right.begin(), [](char a, char b) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
           return lower(a) == lower(b);
         });
}

// The version names one folder of its own: nothing that could lead elsewhere. "latest" would
// unpack through the link into another version's folder and then replace the link by a link to
// itself; it is compared as the platform the versions are named for compares file names.
void RequireFolderName(const std::string& version) {
  const bool control = std::any_of(version.begin(), version.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  if (version.empty() || version == "." || version == ".." || control ||
      version.find_first_of(kForbiddenNameCharacters) != std::string::npos ||
      EqualsOrdinalIgnoreCase(version, kLatestLinkName)) {
    throw std::invalid_argument("The Fendrel version '" + version +
                                "' cannot name a folder. (Parameter 'version')");
  }
}

std::string FolderCheckSum(const fs::path& folder, const Runtime::CancellationToken& token) {
  return DirectoryCheckSum::Calculate(folder.string(), {}, token);
}

}  // namespace

std::string ToolInstaller::InstallFendrel(const std::string& version,
                                          const std::string& download_url,
                                          const std::string& check_sum,
                                          const Runtime::CancellationToken& token) {
  RequireFolderName(version);
  const fs::path fendrel_folder =
      fs::path(Installer::Base::SetupUtils::GetOrbenRoot()) / "TJ5" / "Fendrel";
  const fs::path version_folder = fendrel_folder / version;
  const fs::path link_path = fendrel_folder / kLatestLinkName;

  if (fs::is_directory(version_folder) &&
      EqualsOrdinalIgnoreCase(check_sum, FolderCheckSum(version_folder, token))) {
    logger_->LogInformation("Downloading folder '{TargetFolder}' doesn't change, skip downloading",
                            {version_folder.string()});
    return version_folder.string();
  }

  fs::create_directories(version_folder);
  const fs::path archive = version_folder / "files.zip";
  http_client_factory_->CreateClient()->GetToFile(download_url, archive, token);
  Runtime::ExtractZipToDirectory(archive, version_folder);
  fs::remove(archive);

  const std::string sum = FolderCheckSum(version_folder, token);
  if (!EqualsOrdinalIgnoreCase(check_sum, sum)) {
    throw std::runtime_error("The checksum of the Fendrel folder '" + version_folder.string() +
                             "' is '" + sum + "', not the expected '" + check_sum + "'.");
  }
  CreateFlSymLink(link_path, version_folder);
  logger_->LogInformation("Agent downloaded into {AgentPath}", {version_folder.string()});
  return version_folder.string();
}

fs::path ToolInstaller::CreateFlSymLink(const fs::path& link_path, const fs::path& target_folder) {
  // The link itself is examined, never its target: a target that is gone, a loop or a target
  // that cannot be examined leave a link that leads nowhere, which is replaced like any other.
  // Removing a link never touches its target; a real folder must be empty, since fs::remove never
  // recurses and fails on a folder with contents. Whatever else occupies the path (or a path that
  // cannot be examined at all) makes the creation below fail with the platform's error.
  std::error_code error;
  const fs::file_status status = fs::symlink_status(link_path, error);
  if (fs::is_symlink(status) || fs::is_directory(status)) fs::remove(link_path);
  fs::create_directory_symlink(target_folder, link_path);
  return link_path;
}

}  // namespace Orbenit::Platform::Product::Setup
