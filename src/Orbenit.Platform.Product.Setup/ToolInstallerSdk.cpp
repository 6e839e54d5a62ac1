/*
 * Decides whether a .NET SDK has to be installed and carries the installation out on a background
 * task. InstallSdkIfNeeded parses the minimum, lists the SDKs and extracts the script on the
 * caller's thread, then starts the task and blocks until the task signals its first wait. The task
 * tries PowerShell and turns to the official installer only when no PowerShell is found. Success
 * is judged by listing the installed SDKs again, and the script's folder is removed on success and
 * failure alike.
 */
#include <algorithm>
#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "PowerShellLocator.h"
#include "ResourceExtractor.h"
#include "Resources/Localization.h"
#include "Runtime/CodeSignature.h"
#include "Runtime/Environment.h"
#include "SdkMatch.h"
#include "SetupConsts.h"
#include "ToolInstaller.h"

namespace Orbenit::Platform::Product::Setup {
namespace {

namespace fs = std::filesystem;

constexpr const char* kInstallScript = "dotnet-install.ps1";

// Asks for the list on each call instead of keeping one, because the same question is put before
// and after an installation.
bool IsSdkInstalled(const Runtime::Version& min_version) {
  const std::vector<Runtime::Version> installed = SetupConsts::GetInstalledSdks();
  return std::any_of(installed.begin(), installed.end(), [&](const Runtime::Version& version) {
    return SdkMatches(min_version, version);
  });
}

[[noreturn]] void ThrowSdkFailed() {
  throw std::runtime_error(Resources::Localization::SdkFailed());
}

}  // namespace

Runtime::BackgroundTask ToolInstaller::InstallSdkIfNeeded(const std::string& min_version,
                                                          const std::string& download_url,
                                                          const Runtime::CancellationToken& token) {
  std::string script_path;
  std::optional<Runtime::Version> parsed_min_version;
  try {
    parsed_min_version = Runtime::Version::Parse(min_version);
    if (IsSdkInstalled(*parsed_min_version)) {
      logger_->LogInformation("SDK version {Version} or higher is already installed",
                              {min_version});
      return Runtime::BackgroundTask();
    }
    logger_->LogInformation("Installing .NET SDK version {Version} using PowerShell script",
                            {min_version});
    script_path = ResourceExtractor::Extract(kInstallScript, kInstallScript, *logger_);
  } catch (...) {
    return Runtime::BackgroundTask::FromException(std::current_exception());
  }
  // The task works on a copy: it shares the logger and the client factory, and stays valid
  // however long the caller keeps this installer.
  ToolInstaller installer = *this;
  // Held by a shared pointer because a std::function must be copyable and a promise is not.
  auto first_wait = std::make_shared<std::promise<void>>();
  std::future<void> first_wait_reached = first_wait->get_future();
  installer.first_wait_reached_ = [first_wait] { first_wait->set_value(); };
  // The lambda is mutable because InstallSdk and ReachFirstWait change the captured installer,
  // which a const copy would not allow.
  Runtime::BackgroundTask task =
      Runtime::BackgroundTask::Run([installer = std::move(installer), script_path, min_version,
                                    min = *parsed_min_version, download_url, token]() mutable {
        try {
          installer.InstallSdk(script_path, min_version, min, download_url, token);
        } catch (...) {
          // An error may come before any wait was reached, for instance when PowerShell fails to
          // start. Without this call the caller would block on the future forever.
          installer.ReachFirstWait();
          throw;
        }
        installer.ReachFirstWait();
      });
  // The caller goes on only once the installation is under way, as it would after the first
  // pause of an asynchronous operation.
  first_wait_reached.wait();
  return task;
}

void ToolInstaller::ReachFirstWait() {
  // The callback is taken out of the field before it runs, so a second call finds the field empty
  // and does nothing; setting the promise twice would throw. On an installer outside the task the
  // field is empty from the start.
  if (first_wait_reached_) std::exchange(first_wait_reached_, nullptr)();
}

void ToolInstaller::InstallSdk(const std::string& script_path, const std::string& min_version_text,
                               const Runtime::Version& min_version, const std::string& download_url,
                               const Runtime::CancellationToken& token) {
  try {
    // Tells the two routes apart after the inner try. Only a missing PowerShell leaves it false; a
    // failing script, a timeout or a cancellation passes the inner catch and ends the task with
    // that error.
    bool ran_script = false;
    try {
      InstallSdkWithPowerShell(script_path, min_version_text, token);
      ran_script = true;
    } catch (const PowerShellExecutableNotFoundException&) {
      logger_->LogWarning(std::current_exception(),
                          "PowerShell installation failed, trying with official installer");
    }
    if (ran_script) {
      // A script run that returned normally is not proof enough, since the run without elevation
      // does not look at the exit code.
      if (!IsSdkInstalled(min_version)) ThrowSdkFailed();
      logger_->LogInformation("Successfully installed .NET SDK version {Version}",
                              {min_version_text});
    } else {
      InstallSdkWithOfficialInstaller(min_version_text, min_version, download_url, token);
    }
  } catch (...) {
    CleanUpScriptFolder(script_path);
    throw;
  }
  CleanUpScriptFolder(script_path);
}

void ToolInstaller::InstallSdkWithOfficialInstaller(const std::string& min_version_text,
                                                    const Runtime::Version& min_version,
                                                    const std::string& download_url,
                                                    const Runtime::CancellationToken& token) {
  const fs::path installer_folder =
      Runtime::EnsurePrivateFolder(Runtime::TempFolder() / "OrbenitTmp", *logger_);
  // The text has parsed as a version, so it holds no separator that could lead elsewhere.
  const fs::path installer = installer_folder / ("NetSdkSetup" + min_version_text + ".exe");
  // A copy left by an earlier run that ended early is used again without a download. In that case
  // the caller is released only when the installer has started.
  if (!fs::exists(installer)) {
    std::unique_ptr<Runtime::HttpClient> client = http_client_factory_->CreateClient();
    // Signalled before the download because GetToFile keeps this thread busy until the file is
    // there.
    ReachFirstWait();
    client->GetToFile(download_url, installer, token);
  }
  // Stands after the download branch so that a copy found on disk is checked just like a fresh
  // one.
  if (!code_signature_verifier_.HasTrustedSignature(installer, token)) {
    // Never run it, and never find it again: the next installation downloads a fresh copy.
    std::error_code ignored;
    fs::remove(installer, ignored);
    ThrowSdkFailed();
  }
  // A downloaded file is no program here until it is marked as one.
  fs::permissions(installer, fs::perms::owner_exec, fs::perm_options::add);
  const auto started = [this] { ReachFirstWait(); };
  RunOfficialInstaller("/install", installer.string(), installer_folder.string(), token, started);
  if (!IsSdkInstalled(min_version)) {
    logger_->LogWarning("Repair SDK installation");
    // The public form without a callback is enough here, since the caller was released at the
    // latest when the first run started.
    InstallSdkWithInstaller("/repair", installer.string(), installer_folder.string(), token);
  }
  // Removed before the last check, so the file is gone whether that check passes or throws.
  fs::remove(installer);
  if (!IsSdkInstalled(min_version)) ThrowSdkFailed();
}

// Removes the script's whole parent folder, so the script must lie in a folder that holds nothing
// else of value. Errors are only logged: InstallSdk calls this while handling another error, which
// must reach the task unchanged.
void ToolInstaller::CleanUpScriptFolder(const std::string& script_path) {
  try {
    const fs::path script_folder = fs::path(script_path).parent_path();
    if (fs::exists(script_folder)) fs::remove_all(script_folder);
  } catch (...) {
    logger_->LogWarning(std::current_exception(), "Failed to clean up temporary script directory");
  }
}

}  // namespace Orbenit::Platform::Product::Setup
