#include "InstallArgsHandler.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "Helpers.h"
#include "InstallationProgress/WebSetupProgress.h"
#include "Orbenit.Platform.Installer.Base/BuildSettings.h"
#include "Orbenit.Platform.Installer.Base/ProcessExtensions.h"
#include "Orbenit.Platform.Installer.Base/SetupUtils.h"
#include "Resources/Localization.h"
#include "Runtime/BackgroundTask.h"
#include "Runtime/Errors.h"
#include "Runtime/Md5.h"
#include "Runtime/Text.h"
#include "Runtime/Version.h"
#include "SetupConsts.h"

namespace Orbenit::Platform::Product::Setup {
namespace {

using Resources::Localization;
using Runtime::CancellationToken;
using Runtime::CancellationTokenSource;
using WebSetups::IWebSetupSession;

constexpr std::int32_t kSucceeded = 0;
constexpr std::int32_t kFailed = -1;
// Long enough for an SDK installation told to stop to kill its processes and remove its
// temporary files; short enough that one that hangs does not hold the end of the run.
constexpr std::chrono::seconds kSdkTaskStopWait{2};

// The open session of one run and the token that every step after the opening runs under. The
// session is disposed when the run ends, whatever the outcome; that fires its close token and
// with it the linked token, so work still running under it (an SDK task not awaited) stops.
class OpenSession {
 public:
  OpenSession(std::shared_ptr<IWebSetupSession> session, const CancellationToken& caller_token)
      : session_(std::move(session)),
        linked_(CancellationTokenSource::CreateLinkedTokenSource(
            {caller_token, session_->InstallationClosed()})) {}
  // A copy would dispose the same session a second time.
  OpenSession(const OpenSession&) = delete;
  OpenSession& operator=(const OpenSession&) = delete;
  // The body runs before the members are destroyed, so linked_ still exists when the close token
  // fires and can pass the cancellation on.
  ~OpenSession() { session_->Dispose(); }

  const std::shared_ptr<IWebSetupSession>& Session() const { return session_; }
  CancellationToken LinkedToken() const { return linked_->Token(); }

 private:
  // Must stay declared before linked_: members are initialized in declaration order, and linked_
  // reads the close token through session_ because the constructor's parameter has been moved from
  // by then.
  std::shared_ptr<IWebSetupSession> session_;
  std::unique_ptr<CancellationTokenSource> linked_;
};

// At the end of a run, waits a moment for an SDK task still running, which the disposal of the
// session has told to stop.
class SdkTaskStopWait {
 public:
  explicit SdkTaskStopWait(const Runtime::BackgroundTask& task) : task_(task) {}
  SdkTaskStopWait(const SdkTaskStopWait&) = delete;
  SdkTaskStopWait& operator=(const SdkTaskStopWait&) = delete;
  ~SdkTaskStopWait() { task_.WaitFor(kSdkTaskStopWait); }

 private:
  const Runtime::BackgroundTask& task_;
};

// Fills the "{0}" of a localized text.
std::string FillPlaceholder(std::string text, const std::string& value) {
  static constexpr std::string_view kPlaceholder = "{0}";
  // The search resumes behind the inserted value, so a value that itself contains "{0}" is not
  // expanded again and the loop ends: "Error: {0}" filled with "disk {0}" gives "Error: disk {0}".
  for (std::size_t at = text.find(kPlaceholder); at != std::string::npos;
       at = text.find(kPlaceholder, at + value.size())) {
    text.replace(at, kPlaceholder.size(), value);
  }
  return text;
}

// Blank text counts as not given and yields false, just like text that parses as a version.
bool IsGivenButNoVersion(const std::string& text) {
  return !Runtime::IsNullOrWhiteSpace(text) && !Runtime::Version::TryParse(text).has_value();
}

// Without a version in the build settings the setup counts as 1.0, so the minimum check still has
// something to compare; a minimum of 1.1 would then refuse it.
Runtime::Version OwnVersion() {
  const std::string_view setting = Installer::Base::BuildSettings::SetupVersion();
  return setting.empty() ? Runtime::Version(1, 0) : Runtime::Version::Parse(setting);
}

// Each character outside ASCII becomes one "?", as an ASCII encoder with replacement writes it.
std::string ToAscii(std::string_view text) {
  std::string ascii;
  ascii.reserve(text.size());
  // Advances by the bytes that the decoder consumed, so a character of two bytes such as "é"
  // yields one "?" and not two.
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = 0;
    const char32_t code_point = Runtime::DecodeUtf8(text.substr(at), length);
    ascii.push_back(code_point < 0x80 ? static_cast<char>(code_point) : '?');
    at += length;
  }
  return ascii;
}

// A folder that cannot be examined (a parent without search permission) counts as absent
// instead of failing the caller.
bool FolderExists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

}  // namespace

// The logger is created through the member logger_factory_, since the parameter has been moved
// from; this relies on the header declaring the factory before the logger. The factory must not be
// null.
InstallArgsHandler::InstallArgsHandler(
    std::shared_ptr<const Args::InstallArgs> install_args,
    std::shared_ptr<Runtime::ILoggerFactory> logger_factory,
    std::shared_ptr<FendrelCommands> fendrel_commands,
    std::shared_ptr<WebSetups::IWebSetupSessionFactory> web_setup_session_factory,
    std::shared_ptr<ToolInstaller> tool_installer)
    : install_args_(std::move(install_args)),
      logger_factory_(std::move(logger_factory)),
      logger_(logger_factory_->CreateLogger("InstallArgsHandler")),
      fendrel_commands_(std::move(fendrel_commands)),
      web_setup_session_factory_(std::move(web_setup_session_factory)),
      tool_installer_(std::move(tool_installer)) {}

std::int32_t InstallArgsHandler::Handle(const CancellationToken& token) {
  const bool root_existed = FolderExists(Installer::Base::SetupUtils::GetOrbenRoot());
  const std::int32_t quality = install_args_->Quality().value_or(SetupConsts::Quality());
  const bool non_numeric_version =
      NonNumericVersion(install_args_->Version(), install_args_->ProductVersion());

  // Destroyed after the session, whose disposal tells an SDK task still running to stop.
  const SdkTaskStopWait sdk_task_stop(sdk_task_);
  // Opening the session lies outside the error handling: there is nothing to report it to.
  const OpenSession open(
      web_setup_session_factory_->Start(quality, install_args_->Version(), token), token);
  IWebSetupSession& session = *open.Session();
  const CancellationToken linked_token = open.LinkedToken();
  try {
    BringToApproval(session, linked_token);
    if (!CheckSetupVersion(session, linked_token)) {
      return kFailed;
    }
    Installation(open.Session(), quality, non_numeric_version, linked_token);
    session.Complete(std::nullopt, token);
    return kSucceeded;
  } catch (const Runtime::TaskCanceledError&) {
    return kSucceeded;
  } catch (...) {
    return ReportFailure(session, root_existed, std::current_exception(), token);
  }
}

void InstallArgsHandler::BringToApproval(IWebSetupSession& session,
                                         const CancellationToken& token) {
  if (!install_args_->Silent()) {
    // The page receives the session's token in its query. Nothing waits here; the wait for the
    // user is in Installation.
    Helpers::StartBrowser(SetupConsts::WebSetupWebUrl() + "?token=" + session.SetupToken());
    return;
  }
  logger_->LogInformation("Start silent setup");
  // Takes the place of the browser page: the session gets the user and the password's digest, and
  // Installation then waits for approval as in an interactive run.
  session.SetSilent(install_args_->User(), Md5Hash(install_args_->Password()), token);
}

bool InstallArgsHandler::CheckSetupVersion(IWebSetupSession& session,
                                           const CancellationToken& token) {
  const Runtime::Version min_version = Runtime::Version::Parse(session.MinQuillonVersion());
  const Runtime::Version own_version = OwnVersion();
  // An equal version passes: with a minimum of 2.3, a setup at 2.3 continues and one at 2.2 is
  // refused.
  if (own_version >= min_version) {
    return true;
  }
  logger_->LogError("Asked install new version: {NewVersion}, current version: {CurrentVersion}",
                    {min_version.ToString(), own_version.ToString()});
  // A refusal completes the session itself, so Handle only returns the failure code; neither
  // ReportFailure nor the clearing of the folder runs.
  session.Complete(
      FillPlaceholder(Localization::AskDownloadNewVersion(), SetupConsts::OrbenitAccount()), token);
  return false;
}

std::int32_t InstallArgsHandler::ReportFailure(IWebSetupSession& session, bool root_existed,
                                               const std::exception_ptr& error,
                                               const CancellationToken& token) {
  const std::string message = Runtime::ExceptionMessage(error);
  // Logged before the session is told, so the error is in the log even when completing the session
  // throws.
  logger_->LogError(error, "Installation error: {Message}", {message});
  // Handle passes the caller's token here, because the linked one may already be cancelled by the
  // closing of the session.
  session.Complete(FillPlaceholder(Localization::InstallationError(), message), token);
  ClearDirectoryIfNeeded(root_existed, error);
  return kFailed;
}

void InstallArgsHandler::Installation(const std::shared_ptr<IWebSetupSession>& session,
                                      std::int32_t quality, bool non_numeric_version,
                                      const CancellationToken& token) {
  InstallationProgress::WebSetupProgress progress(
      session, logger_factory_->CreateLogger("WebSetupProgress"));
  const WebSetups::InstallationData data = session->WaitApprove();
  progress.Start(token);

  const auto step_one =
      progress.StartStep(Localization::InstallStep(), Localization::InstallComponents(), 30, token);
  // Runs beside the next steps; until it is awaited, an earlier failure leaves it to stop on the
  // linked token.
  sdk_task_ =
      tool_installer_->InstallSdkIfNeeded(data.SdkMinVersion(), data.SdkDownloadUrl(), token);
  Installer::Base::ProcessExtensions::KillRunningProcess();
  const std::filesystem::path fendrel_folder = tool_installer_->InstallFendrel(
      data.FendrelVersion(), data.FendrelDownloadUrl(), data.FendrelCheckSum(), token);
  step_one->Report(30, 100, token);
  sdk_task_.Wait();
  step_one->Report(80, 100, token);
  fendrel_commands_->SetConfig(quality, install_args_->Version(), install_args_->Branch(),
                               install_args_->ProductVersion(), non_numeric_version, fendrel_folder,
                               token);
  step_one->Report(90, 100, token);
  fendrel_commands_->Authorize(fendrel_folder, data.Token(), data.UserName(), token);
  step_one->Report(100, 100, token);

  const auto step_two =
      progress.StartStep(Localization::InstallStep(), Localization::InstallComponents(), 60, token);
  fendrel_commands_->Fetch(fendrel_folder, step_two, token);

  const auto step_three = progress.StartStep(Localization::PrepareEnvironment(),
                                             Localization::InstallCommands(), 10, token);
  if (!fendrel_commands_->Apply(fendrel_folder, step_three, token)) {
    // The product is left half prepared, and no call under the token follows to meet the
    // cancellation: without this the run would report success.
    throw Runtime::OperationCanceledError("Fendrel command was cancelled: apply");
  }

  logger_->LogInformation("Finish web setup");
}

void InstallArgsHandler::ClearDirectoryIfNeeded(bool root_existed,
                                                const std::exception_ptr& error) {
  // A root that was there before the run may hold an earlier installation, so nothing in it is
  // touched.
  if (root_existed) {
    return;
  }
  // Only this subfolder is removed; the root itself and anything else in it stay.
  const std::filesystem::path path =
      std::filesystem::path(Installer::Base::SetupUtils::GetOrbenRoot()) / "TJ5";
  if (!FolderExists(path)) {
    return;
  }
  logger_->LogInformation("Clear directory: {Name}", {path.string()});
  try {
    // This overload throws when an entry cannot be deleted, and what was deleted up to then stays
    // deleted.
    std::filesystem::remove_all(std::filesystem::absolute(path));
  } catch (...) {
    // The entry names the installation error, which is what the reader of the log is after; the
    // deletion's own failure is attached.
    logger_->LogError(std::current_exception(), "Directory delete error {Message}",
                      {Runtime::ExceptionMessage(error)});
  }
}

std::string InstallArgsHandler::Md5Hash(const std::string& text) {
  // The conversion comes first, so the digest covers characters and not their UTF-8 bytes: "pé" is
  // hashed as the two bytes "p?".
  return Runtime::Md5::HexDigest(ToAscii(text));
}

bool InstallArgsHandler::NonNumericVersion(const std::string& version,
                                           const std::string& product_version) {
  // One name is enough: "2.1" with "nightly" gives true, while two blank texts give false.
  return IsGivenButNoVersion(version) || IsGivenButNoVersion(product_version);
}

}  // namespace Orbenit::Platform::Product::Setup
