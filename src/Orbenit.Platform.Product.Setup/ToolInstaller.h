#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "Runtime/BackgroundTask.h"
#include "Runtime/CancellationToken.h"
#include "Runtime/CodeSignature.h"
#include "Runtime/HttpClient.h"
#include "Runtime/Logging.h"
#include "Runtime/Version.h"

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

  // Replaces the link, wherever it leads, or the empty folder at `link_path` by a directory
  // symbolic link to `target_folder`. Yields the link's path.
  static std::filesystem::path CreateFlSymLink(const std::filesystem::path& link_path,
                                               const std::filesystem::path& target_folder);

  // The SDK task: makes sure an SDK that satisfies the minimum is installed. Returns once the work
  // has reached its first real wait (PowerShell or the official installer started, or the
  // installer's download begun) or has ended; the rest runs beside the caller. Every error, those
  // before the return included, is carried by the task.
  Runtime::BackgroundTask InstallSdkIfNeeded(const std::string& min_version,
                                             const std::string& download_url,
                                             const Runtime::CancellationToken& token);

  // Runs the SDK install script with PowerShell: with captured output when this process is
  // elevated, else started elevated with the script's output appended to a log file. Throws
  // PowerShellExecutableNotFoundException when there is no PowerShell.
  void InstallSdkWithPowerShell(const std::string& script_path, const std::string& version,
                                const Runtime::CancellationToken& token);
  // The same run in the mode given, whatever this process's elevation.
  void InstallSdkWithPowerShell(const std::string& script_path, const std::string& version,
                                bool elevated, const Runtime::CancellationToken& token);

  // Runs the official SDK installer elevated with the mode word ("/install" or "/repair"). A
  // cancellation kills it and ends the run normally: the caller's SDK check decides.
  static void InstallSdkWithInstaller(const std::string& mode, const std::string& installer_path,
                                      const std::string& working_folder,
                                      const Runtime::CancellationToken& token);

  // Whether this process runs elevated; false when that cannot be told.
  static bool IsProcessElevated();

  // The last `max_lines` lines of a text file joined with CR LF.
  static std::string TailFile(const std::string& path, int max_lines);

  // How long a PowerShell run without elevation may take (10 minutes).
  void SetPowerShellTimeLimit(std::chrono::milliseconds time_limit) {
    power_shell_time_limit_ = time_limit;
  }
  // What checks the official installer's signature before it runs (osslsigncode against the
  // system's trusted roots, for at most 60 s).
  void SetCodeSignatureVerifier(Runtime::CodeSignatureVerifier verifier) {
    code_signature_verifier_ = std::move(verifier);
  }

 private:
  // The SDK task after its first listing: the PowerShell route, else the installer route, then
  // the removal of the script folder.
  void InstallSdk(const std::string& script_path, const std::string& min_version_text,
                  const Runtime::Version& min_version, const std::string& download_url,
                  const Runtime::CancellationToken& token);
  void InstallSdkWithOfficialInstaller(const std::string& min_version_text,
                                       const Runtime::Version& min_version,
                                       const std::string& download_url,
                                       const Runtime::CancellationToken& token);
  void CleanUpScriptFolder(const std::string& script_path);
  static void RunOfficialInstaller(const std::string& mode, const std::string& installer_path,
                                   const std::string& working_folder,
                                   const Runtime::CancellationToken& token,
                                   const std::function<void()>& started);
  // Lets the caller of InstallSdkIfNeeded go on; only the first call counts.
  void ReachFirstWait();

  std::shared_ptr<Runtime::HttpClientFactory> http_client_factory_;
  std::shared_ptr<Runtime::ILogger> logger_;
  std::chrono::milliseconds power_shell_time_limit_ = std::chrono::minutes(10);
  Runtime::CodeSignatureVerifier code_signature_verifier_;
  // Set only on the SDK task's own copy of the installer.
  std::function<void()> first_wait_reached_;
};

}  // namespace Orbenit::Platform::Product::Setup
