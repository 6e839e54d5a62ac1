#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "Runtime/BackgroundTask.h"
#include "Runtime/CancellationToken.h"
#include "Runtime/HttpClient.h"
#include "Runtime/Logging.h"

namespace Orbenit::Platform::Product::Setup {

// Makes the tools of an installation available: the .NET SDK and Fendrel.
class ToolInstaller {
 public:
  ToolInstaller(std::shared_ptr<Runtime::HttpClientFactory> http_client_factory,
                std::shared_ptr<Runtime::ILogger> logger);

  // Fendrel: the version folder below the root folder, downloaded and unpacked unless it already
  // holds the expected checksum. Yields the folder's full path.
  std::string InstallFendrel(const std::string& version, const std::string& download_url,
                             const std::string& check_sum, const Runtime::CancellationToken& token);

  // Replaces the directory link (or empty folder) at `link_path` by a directory symbolic link to
  // `target_folder`. Yields the link's path.
  static std::filesystem::path CreateFlSymLink(const std::filesystem::path& link_path,
                                               const std::filesystem::path& target_folder);

  // The SDK task: makes sure an SDK that satisfies the minimum is installed. The parsing and the
  // first SDK listing run on the calling thread; the rest, when an installation is needed, runs
  // beside the caller. Every error, those of the first part included, is carried by the task.
  Runtime::BackgroundTask InstallSdkIfNeeded(const std::string& min_version,
                                             const std::string& download_url,
                                             const Runtime::CancellationToken& token);

 private:
  std::shared_ptr<Runtime::HttpClientFactory> http_client_factory_;
  std::shared_ptr<Runtime::ILogger> logger_;
};

}  // namespace Orbenit::Platform::Product::Setup
