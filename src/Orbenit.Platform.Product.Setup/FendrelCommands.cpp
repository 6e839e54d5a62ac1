#include "FendrelCommands.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "Runtime/Delay.h"
#include "Runtime/Environment.h"
#include "Runtime/Process.h"
#include "Runtime/Text.h"
#include "SetupConsts.h"

namespace Orbenit::Platform::Product::Setup {
namespace {

using InstallationProgress::IStepProcess;
using InstallationProgress::StepReportSender;
using namespace std::chrono_literals;

// Counts runs in total, the first one included, not repeats after it.
constexpr int kMaxFailedAttempts = 4;
constexpr std::chrono::milliseconds kRetryPause = 1000ms;
// Bounds how late a finished process or a cancellation is noticed: up to about a second.
constexpr std::chrono::milliseconds kPollInterval = 1000ms;

// What one run shares with its two line handlers.
struct RunContext {
  std::shared_ptr<Runtime::ILogger> logger;
  // Outlives the run: the command holds it across all of its runs.
  StepReportSender* reports;
};

// A missing line counts as blank, so the handlers may dereference the line once this returns
// false.
bool IsBlank(const std::optional<std::string>& line) {
  return !line || Runtime::IsNullOrWhiteSpace(*line);
}

// A value in double quotes that the platform's command-line rules give back unchanged as one
// argument, whatever it holds: a quote is written as \", and the backslashes before a quote (the
// closing one too) are doubled. A value that holds no quote and does not end in a backslash is
// written as it stands between the two quotes.
std::string QuotedArgument(const std::string& value) {
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : value) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // For a backslash followed by a quote the count goes from 1 to 3: two stand for the backslash
    // and the third escapes the quote. Before any other character the count stays as it is, so a\b
    // is unchanged.
    if (c == '"') backslashes = 2 * backslashes + 1;
    quoted.append(backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  // Backslashes at the end stand before the closing quote, so they are doubled; otherwise the last
  // one would escape that quote and the argument would run on into the following text.
  quoted.append(2 * backslashes, '\\');
  return quoted + "\"";
}

void HandleOutputLine(const RunContext& context, const std::optional<std::string>& line) {
  if (IsBlank(line)) return;
  context.logger->LogInformation("        FL Logs: {Message}", {*line});
  if (!context.reports) return;
  auto progress = FendrelCommands::ParseProgress(*line);
  if (!progress) return;
  // Not waited for: the reader goes on with the next line while the report is sent.
  context.reports->Post(progress->first, progress->second);
}

void HandleErrorLine(const RunContext& context, const std::optional<std::string>& line) {
  if (IsBlank(line)) return;
  context.logger->LogError("        FL error Logs: {Message}", {*line});
}

}  // namespace

const Runtime::Regex FendrelCommands::ProgressRegex("Progress: (?<current>.*)/(?<max>.*)");

FendrelCommands::FendrelCommands(std::shared_ptr<Runtime::ILogger> logger)
    : logger_(std::move(logger)) {}

void FendrelCommands::SetConfig(std::int32_t quality, const std::string& version,
                                const std::string& branch, const std::string& product_version,
                                bool non_numeric_version,
                                const std::filesystem::path& fendrel_folder,
                                const Runtime::CancellationToken& token) {
  const std::string path = GetExecuteCommand(fendrel_folder);
  const std::string arguments = "set-config -q " + std::to_string(quality) + " -b " +
                                QuotedArgument(branch) + " -r " + QuotedArgument(product_version) +
                                " -v " + QuotedArgument(version) + " -u false -p " +
                                (non_numeric_version ? "True" : "False");
  logger_->LogInformation("Execute Fendrel command: {Arg}. Exec path: {Path}", {arguments, path});
  RunCommand(path, fendrel_folder, {arguments, arguments}, nullptr, token);
}

void FendrelCommands::Authorize(const std::filesystem::path& fendrel_folder,
                                const std::string& approval_token, const std::string& user_name,
                                const Runtime::CancellationToken& token) {
  const std::string path = GetExecuteCommand(fendrel_folder);
  const std::string rest = " -u " + user_name + " -f true";
  const Arguments arguments{"authorize-v2 --token " + QuotedArgument(approval_token) + rest,
                            "authorize-v2 --token " + QuotedArgument("{token}") + rest};
  logger_->LogInformation("Execute Fendrel command: {Arg}. Exec path: {Path}",
                          {arguments.logged, path});
  RunCommand(path, fendrel_folder, arguments, nullptr, token);
}

void FendrelCommands::Fetch(const std::filesystem::path& fendrel_folder,
                            std::shared_ptr<IStepProcess> step,
                            const Runtime::CancellationToken& token) {
  const std::string path = GetExecuteCommand(fendrel_folder);
  const std::string arguments = "fetch --setup";
  logger_->LogInformation("Execute Fendrel command: {Arg}. Exec path: {Path}", {arguments, path});
  // The step receives the progress pairs read from the output; with a null step the lines would
  // only be logged.
  RunCommand(path, fendrel_folder, {arguments, arguments}, step, token);
}

bool FendrelCommands::Apply(const std::filesystem::path& fendrel_folder,
                            std::shared_ptr<IStepProcess> step,
                            const Runtime::CancellationToken& token) {
  const std::string path = GetExecuteCommand(fendrel_folder);
  const std::string arguments = "apply";
  logger_->LogInformation("Execute Fendrel command: {Path} {Arg}", {path, arguments});
  return RunCommand(path, fendrel_folder, {arguments, arguments}, step, token);
}

std::string FendrelCommands::GetExecuteCommand(const std::filesystem::path& fendrel_folder) {
  std::string relative =
      SetupConsts::GetRunFendrel(fendrel_folder) + std::string(Runtime::kExecutableSuffix);
  // The name comes with the tool, written for either kind of separator.
  std::replace(relative.begin(), relative.end(), '\\', '/');
  // The process is started with the version folder as its working directory, so the path is made
  // absolute first and does not depend on which directory a relative one would be resolved
  // against. Normalizing works on the text alone: "." and ".." are removed without looking at the
  // disk.
  return std::filesystem::absolute(fendrel_folder / relative).lexically_normal().string();
}

std::optional<std::pair<std::int32_t, std::int32_t>> FendrelCommands::ParseProgress(
    std::string_view line) {
  // "Progress: 5/20" gives 5 and 20. The first group is greedy and splits at the last slash, so
  // "Progress: 1/2/3" gives "1/2" and "3", and the line is dropped because "1/2" is not an
  // integer.
  auto groups = ProgressRegex.Match(line);
  if (!groups) return std::nullopt;
  auto current = Runtime::TryParseInt32((*groups)["current"]);
  auto max = Runtime::TryParseInt32((*groups)["max"]);
  if (!current || !max) return std::nullopt;
  return std::make_pair(*current, *max);
}

bool FendrelCommands::RunCommand(const std::string& path,
                                 const std::filesystem::path& fendrel_folder,
                                 const Arguments& arguments,
                                 const std::shared_ptr<IStepProcess>& step,
                                 const Runtime::CancellationToken& token) {
  // One sender for all runs of the command, so that its reports keep the order of the lines. Its
  // end settles the step, whatever the outcome: the step's last value reaches the session before
  // the command returns, and no report of the step follows what the workflow sends next.
  std::unique_ptr<StepReportSender> reports;
  if (step) reports = std::make_unique<StepReportSender>(step, token);
  const RetryOutcome outcome =
      ExecuteCommandWithRetry(path, fendrel_folder, arguments, reports.get(), token);
  if (outcome == RetryOutcome::kFailed) {
    throw std::runtime_error("Fendrel command failed: " + path + " " + arguments.logged);
  }
  return outcome == RetryOutcome::kEnded;
}

FendrelCommands::RetryOutcome FendrelCommands::ExecuteCommandWithRetry(
    const std::string& path, const std::filesystem::path& working_folder,
    const Arguments& arguments, StepReportSender* reports,
    const Runtime::CancellationToken& token) {
  std::int32_t exit_code = NoResultExitCode;
  std::optional<RetryOutcome> outcome;
  for (int failed_attempts = 0; failed_attempts < kMaxFailedAttempts && !outcome;) {
    try {
      const RunResult result = ExecuteCommand(path, working_folder, arguments, reports, token);
      exit_code = result.cancelled ? CancelledExitCode : result.exit_code;
      if (result.cancelled) {
        outcome = result.succeeded_before_the_kill ? RetryOutcome::kEnded : RetryOutcome::kStopped;
      } else if (exit_code == 0 || exit_code == OtherUserExitCode) {
        outcome = RetryOutcome::kEnded;
      }
    } catch (...) {
      logger_->LogError(std::current_exception(), "Fendrel command failed: {Command}", {path});
    }
    if (!outcome) {
      ++failed_attempts;
      Runtime::Delay(kRetryPause, token);
    }
  }
  if (exit_code == OtherUserExitCode) {
    throw std::runtime_error(
        "The product is already installed for another user. To use it with a different user "
        "account, first uninstall the product and its profiles");
  }
  return outcome.value_or(RetryOutcome::kFailed);
}

FendrelCommands::RunResult FendrelCommands::ExecuteCommand(
    const std::string& path, const std::filesystem::path& working_folder,
    const Arguments& arguments, StepReportSender* reports,
    const Runtime::CancellationToken& token) {
  auto context = std::make_shared<const RunContext>(RunContext{logger_, reports});
  Runtime::ProcessStartInfo start_info;
  start_info.file_name = path;
  start_info.arguments = arguments.real;
  start_info.working_directory = working_folder;
  start_info.standard_input = Runtime::ProcessStartInfo::StandardInput::kInherited;
  start_info.redirect_standard_output = true;
  start_info.redirect_standard_error = true;

  std::unique_ptr<Runtime::Process> process;
  try {
    process = Runtime::Process::Start(
        start_info,
        [context](const std::optional<std::string>& line) { HandleOutputLine(*context, line); },
        [context](const std::optional<std::string>& line) { HandleErrorLine(*context, line); });
  } catch (const std::system_error&) {
    // The system's own description stays attached; it names the program, never its arguments.
    std::throw_with_nested(
        std::runtime_error("Unable to start Fendrel " + path + " " + arguments.logged));
  }

  while (!token.IsCancellationRequested() && !process->HasExited()) {
    // A plain sleep: the token is only tested, a cancellation is seen at the next test.
    std::this_thread::sleep_for(kPollInterval);
  }
  if (token.IsCancellationRequested()) {
    // The token may have fired after the tool's end, while we slept: a tool that ended with 0
    // has done its work, and a finished "apply" must not be reported as stopped.
    const bool succeeded = process->HasExited() && process->ExitCode() == 0;
    process->Kill(false);
    logger_->LogInformation("Process killed");
    return RunResult{.cancelled = true, .succeeded_before_the_kill = succeeded};
  }
  return RunResult{.exit_code = process->ExitCode()};
}

}  // namespace Orbenit::Platform::Product::Setup
