#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>

#include "PowerShellLocator.h"
#include "Runtime/CancellationToken.h"
#include "Runtime/Delay.h"
#include "Runtime/Environment.h"
#include "Runtime/Errors.h"
#include "Runtime/Process.h"
#include "Runtime/Shell.h"
#include "Runtime/Text.h"
#include "SetupConsts.h"
#include "ToolInstaller.h"

namespace Orbenit::Platform::Product::Setup {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// The pause between two looks at the process, so its end is noticed late by up to that much: a
// script that ends after 2.3 s is seen at about 3 s.
constexpr milliseconds kElevatedPollInterval{1000};
constexpr milliseconds kLogFilePollInterval{500};
constexpr milliseconds kInstallerPollInterval{1000};
constexpr int kLogTailLines = 400;

// Lets no error out, so that the callers can go on to throw their own cancellation or timeout
// error.
void KillTree(Runtime::Process& process) {
  try {
    process.Kill(true);
  } catch (...) {
    // The run fails or ends anyway; a tree that is already gone is what we wanted.
  }
}

// The tree goes the moment the token fires rather than at the loop's next look at the token:
// a failed run fires it as it ends, and waits only briefly for this installation to stop.
[[nodiscard]] Runtime::CancellationRegistration KillTreeOnCancellation(
    Runtime::Process& process, const Runtime::CancellationToken& token) {
  return token.Register([&process] { KillTree(process); });
}

std::string PowerShellArguments(const std::string& script_path, const std::string& version) {
  const std::string install_folder = SetupConsts::DotnetFolder().string();
  // The paths stand in quotes because they may contain spaces and would otherwise fall apart into
  // several arguments.
  return "-NoLogo -NoProfile -NonInteractive -ExecutionPolicy Bypass -File \"" + script_path +
         "\" -Version \"" + version + "\" -InstallDir \"" + install_folder +
         "\" -SkipNonVersionedFiles -NoPath";
}

void RunPowerShellCapturingOutput(Runtime::ILogger& logger, const std::string& power_shell,
                                  const std::string& arguments,
                                  const Runtime::CancellationToken& token,
                                  const std::function<void()>& started) {
  logger.LogInformation("Running PowerShell (elevated, capture IO): {FileName} {Arguments}",
                        {power_shell, arguments});
  Runtime::ProcessStartInfo start_info;
  start_info.file_name = power_shell;
  start_info.arguments = arguments;
  start_info.redirect_standard_output = true;
  start_info.redirect_standard_error = true;
  // Both streams are collected on the process's own reader threads while we poll, so neither
  // pipe can fill up and stall the script.
  std::unique_ptr<Runtime::Process> process = Runtime::Process::Start(start_info);
  if (!process) throw std::runtime_error("Unable to start PowerShell process: " + power_shell);
  const Runtime::CancellationRegistration kill_on_cancellation =
      KillTreeOnCancellation(*process, token);
  started();

  while (!token.IsCancellationRequested() && !process->HasExited()) {
    std::this_thread::sleep_for(kElevatedPollInterval);
  }
  if (token.IsCancellationRequested()) {
    KillTree(*process);
    throw Runtime::OperationCanceledError("SDK installation was cancelled");
  }
  const std::string output = process->ReadStandardOutputToEnd();
  const std::string error_output = process->ReadStandardErrorToEnd();
  if (!output.empty()) logger.LogInformation("PowerShell output: {Output}", {output});
  if (!error_output.empty()) logger.LogWarning("PowerShell error output: {Error}", {error_output});
  const std::int32_t exit_code = process->ExitCode();
  if (exit_code != 0) {
    throw std::runtime_error("PowerShell script failed with exit code " +
                             std::to_string(exit_code) + ". Error: " + error_output);
  }
}

void LogInstallLogTail(Runtime::ILogger& logger, const fs::path& log_file) {
  try {
    if (!fs::exists(log_file)) return;
    const std::string tail = ToolInstaller::TailFile(log_file.string(), kLogTailLines);
    if (Runtime::IsNullOrWhiteSpace(tail)) return;
    logger.LogInformation("dotnet-install log (tail):{NewLine}{Tail}", {"\r\n", tail});
  } catch (...) {
    // The log only helps to read what happened; the caller's SDK check decides the outcome.
  }
}

// Without elevation the script runs through an elevation prompt, which hands back no streams:
// its output and error are appended to a log file that we read afterwards. The entry shows that
// redirection as it would stand on a shell's command line; no shell is started, so the start
// carries it out itself and PowerShell gets only the script's own arguments.
void RunPowerShellLoggingToFile(Runtime::ILogger& logger, const std::string& power_shell,
                                const std::string& arguments, const std::string& script_path,
                                milliseconds time_limit, const Runtime::CancellationToken& token,
                                const std::function<void()>& started) {
  const fs::path log_folder = Runtime::EnsurePrivateFolder(
      Runtime::EnsurePrivateFolder(Runtime::TempFolder() / "Quillon", logger) /
          Runtime::RandomFileName(),
      logger);
  const fs::path log_file = log_folder / "dotnet-install.log";
  const std::string parameters = arguments + " >> \"" + log_file.string() + "\" 2>&1";
  logger.LogInformation("Running PowerShell (runas, log to file): {FileName} {Arguments}",
                        {power_shell, parameters});

  fs::path working_folder = fs::path(script_path).parent_path();
  if (working_folder.empty()) working_folder = Runtime::CurrentDirectory();
  std::unique_ptr<Runtime::Process> process =
      Runtime::StartElevated(power_shell, arguments, working_folder, log_file);
  if (!process) throw std::runtime_error("Unable to start PowerShell process: " + power_shell);
  const Runtime::CancellationRegistration kill_on_cancellation =
      KillTreeOnCancellation(*process, token);
  started();

  const auto deadline = std::chrono::system_clock::now() + time_limit;
  while (!token.IsCancellationRequested() && !process->HasExited() &&
         std::chrono::system_clock::now() < deadline) {
    try {
      Runtime::Delay(kLogFilePollInterval, token);
    } catch (const Runtime::TaskCanceledError&) {
      // Noticed by the test below.
    }
  }
  if (token.IsCancellationRequested()) {
    KillTree(*process);
    throw Runtime::OperationCanceledError("SDK installation was cancelled");
  }
  if (!process->HasExited()) {
    KillTree(*process);
    throw Runtime::TimeoutError("PowerShell install timed out");
  }
  LogInstallLogTail(logger, log_file);
}

}  // namespace

bool ToolInstaller::IsProcessElevated() {
  try {
    return Runtime::IsProcessElevated();
  } catch (...) {
    // Not knowing counts as not elevated, which selects the route that asks for elevation rather
    // than one that relies on having it.
    return false;
  }
}

void ToolInstaller::InstallSdkWithPowerShell(const std::string& script_path,
                                             const std::string& version,
                                             const Runtime::CancellationToken& token) {
  InstallSdkWithPowerShell(script_path, version, IsProcessElevated(), token);
}

void ToolInstaller::InstallSdkWithPowerShell(const std::string& script_path,
                                             const std::string& version, bool elevated,
                                             const Runtime::CancellationToken& token) {
  // Stands before either runner because its not-found exception is the one that InstallSdk answers
  // with the official installer; nothing has been started by then.
  const std::string power_shell = PowerShellLocator::Resolve();
  logger_->LogInformation("Found PowerShell at: {PowerShellPath}", {power_shell});
  const std::string arguments = PowerShellArguments(script_path, version);
  const auto started = [this] { ReachFirstWait(); };
  if (elevated) {
    RunPowerShellCapturingOutput(*logger_, power_shell, arguments, token, started);
  } else {
    RunPowerShellLoggingToFile(*logger_, power_shell, arguments, script_path,
                               power_shell_time_limit_, token, started);
  }
}

void ToolInstaller::InstallSdkWithInstaller(const std::string& mode,
                                            const std::string& installer_path,
                                            const std::string& working_folder,
                                            const Runtime::CancellationToken& token) {
  // The callback is invoked without a test for emptiness, so a lambda that does nothing is passed;
  // an empty std::function would throw when called.
  RunOfficialInstaller(mode, installer_path, working_folder, token, [] {});
}

void ToolInstaller::RunOfficialInstaller(const std::string& mode, const std::string& installer_path,
                                         const std::string& working_folder,
                                         const Runtime::CancellationToken& token,
                                         const std::function<void()>& started) {
  const std::string arguments = mode + " /quiet /norestart";
  std::unique_ptr<Runtime::Process> process =
      Runtime::StartElevated(installer_path, arguments, working_folder);
  if (!process) {
    throw std::runtime_error("Unable to start sdk installation " + installer_path + " " +
                             arguments);
  }
  const Runtime::CancellationRegistration kill_on_cancellation =
      KillTreeOnCancellation(*process, token);
  started();
  while (!token.IsCancellationRequested() && !process->HasExited()) {
    std::this_thread::sleep_for(kInstallerPollInterval);
  }
  if (token.IsCancellationRequested()) KillTree(*process);
}

}  // namespace Orbenit::Platform::Product::Setup
