#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "InstallationProgress/IStepProcess.h"
#include "InstallationProgress/StepReportSender.h"
#include "Runtime/CancellationToken.h"
#include "Runtime/Logging.h"
#include "Runtime/Regex.h"

namespace Orbenit::Platform::Product::Setup {

// Drives Fendrel, the deployment tool: its four commands, each run with retries from the
// Fendrel version folder, with the tool's output logged and its progress lines reported to the
// command's progress step.
class FendrelCommands {
 public:
  static constexpr std::int32_t OtherUserExitCode = -5;
  static constexpr std::int32_t CancelledExitCode = -100;
  static constexpr std::int32_t NoResultExitCode = -300;

  // Matches the tool's progress lines; one expression for every run, matched from the output
  // readers of any run at once.
  static const Runtime::Regex ProgressRegex;

  explicit FendrelCommands(std::shared_ptr<Runtime::ILogger> logger);

  void SetConfig(std::int32_t quality, const std::string& version, const std::string& branch,
                 const std::string& product_version, bool non_numeric_version,
                 const std::filesystem::path& fendrel_folder,
                 const Runtime::CancellationToken& token);
  void Authorize(const std::filesystem::path& fendrel_folder, const std::string& approval_token,
                 const std::string& user_name, const Runtime::CancellationToken& token);
  void Fetch(const std::filesystem::path& fendrel_folder,
             std::shared_ptr<InstallationProgress::IStepProcess> step,
             const Runtime::CancellationToken& token);
  // True when the tool's run ended with 0 by itself, also when the token fired after that end;
  // false when it was stopped on the token. Both count as done; Apply alone tells them apart,
  // since no later call under the token would meet the cancellation.
  [[nodiscard]] bool Apply(const std::filesystem::path& fendrel_folder,
                           std::shared_ptr<InstallationProgress::IStepProcess> step,
                           const Runtime::CancellationToken& token);

  // The absolute path of Fendrel's executable in the version folder.
  static std::string GetExecuteCommand(const std::filesystem::path& fendrel_folder);

  // The current and the maximum value of a progress line of the tool, when the line is one and
  // both values are signed 32-bit decimal integers.
  static std::optional<std::pair<std::int32_t, std::int32_t>> ParseProgress(std::string_view line);

 private:
  // The tool's arguments as it gets them, and as they may be shown: with the approval token
  // replaced by "{token}".
  struct Arguments {
    std::string real;
    std::string logged;
  };

  // How one run of the tool ended. A run stopped on the token is told apart from the tool's exit
  // code, since an exit status can read as CancelledExitCode too (156 as a signed byte).
  struct RunResult {
    bool cancelled = false;
    std::int32_t exit_code = 0;
    // A run seen cancelled whose tool had already ended with 0 by itself: it did its work, though
    // it counts as cancelled like any other.
    bool succeeded_before_the_kill = false;
  };

  // How the attempts of one command ended: a run's exit code ended them (0, also when the token
  // fired only after that end, or -5, which then fails the command), a run was stopped on the
  // token, or four attempts failed.
  enum class RetryOutcome { kEnded, kStopped, kFailed };

  // True when a run ended with 0, false when one was stopped on the token; throws when the
  // command failed.
  bool RunCommand(const std::string& path, const std::filesystem::path& fendrel_folder,
                  const Arguments& arguments,
                  const std::shared_ptr<InstallationProgress::IStepProcess>& step,
                  const Runtime::CancellationToken& token);
  // The reports of the tool's progress lines go to the step through `reports`, or nowhere.
  RetryOutcome ExecuteCommandWithRetry(const std::string& path,
                                       const std::filesystem::path& working_folder,
                                       const Arguments& arguments,
                                       InstallationProgress::StepReportSender* reports,
                                       const Runtime::CancellationToken& token);
  RunResult ExecuteCommand(const std::string& path, const std::filesystem::path& working_folder,
                           const Arguments& arguments,
                           InstallationProgress::StepReportSender* reports,
                           const Runtime::CancellationToken& token);

  std::shared_ptr<Runtime::ILogger> logger_;
};

}  // namespace Orbenit::Platform::Product::Setup
