#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "Args/InstallArgs.h"
#include "FendrelCommands.h"
#include "Runtime/BackgroundTask.h"
#include "Runtime/CancellationToken.h"
#include "Runtime/Logging.h"
#include "ToolInstaller.h"
#include "WebSetups/IWebSetupSession.h"
#include "WebSetups/IWebSetupSessionFactory.h"

namespace Orbenit::Platform::Product::Setup {

// Runs one installation: opens the web setup session, brings the user to the approval, refuses
// an installer older than the service accepts, installs the tools and hands over to Fendrel,
// then reports the outcome to the session. After a failed first installation it removes the
// product folder again.
class InstallArgsHandler {
 public:
  InstallArgsHandler(std::shared_ptr<const Args::InstallArgs> install_args,
                     std::shared_ptr<Runtime::ILoggerFactory> logger_factory,
                     std::shared_ptr<FendrelCommands> fendrel_commands,
                     std::shared_ptr<WebSetups::IWebSetupSessionFactory> web_setup_session_factory,
                     std::shared_ptr<ToolInstaller> tool_installer);

  // The whole run: 0 when it installed or ended by cancellation, -1 when it failed (the failure
  // has then been logged and reported). Throws when the session cannot be opened, and when the
  // report of a failure fails itself.
  std::int32_t Handle(const Runtime::CancellationToken& token);

  // The installation steps after the approval page has been opened (or the silent login sent).
  // Catches nothing.
  void Installation(const std::shared_ptr<WebSetups::IWebSetupSession>& session,
                    std::int32_t quality, bool non_numeric_version,
                    const Runtime::CancellationToken& token);

  // Removes the root folder's "TJ5" after a failed installation into a root folder that did not
  // exist before the run. Never throws: a failed deletion is only logged.
  void ClearDirectoryIfNeeded(bool root_existed, const std::exception_ptr& error);

  // The lowercase hexadecimal MD5 of the text encoded as ASCII, each character outside ASCII
  // (and each byte that is not valid UTF-8) taken as "?".
  static std::string Md5Hash(const std::string& text);

  // Whether a requested product version (-a, else -r) is given but is not a version number, so
  // that Fendrel takes it as a name.
  static bool NonNumericVersion(const std::string& version, const std::string& product_version);

 private:
  void BringToApproval(WebSetups::IWebSetupSession& session,
                       const Runtime::CancellationToken& token);
  // False when the installer is older than the session's minimum; the session has then been
  // completed with the request to download a new version.
  bool CheckSetupVersion(WebSetups::IWebSetupSession& session,
                         const Runtime::CancellationToken& token);
  std::int32_t ReportFailure(WebSetups::IWebSetupSession& session, bool root_existed,
                             const std::exception_ptr& error,
                             const Runtime::CancellationToken& token);

  std::shared_ptr<const Args::InstallArgs> install_args_;
  std::shared_ptr<Runtime::ILoggerFactory> logger_factory_;
  std::shared_ptr<Runtime::ILogger> logger_;
  std::shared_ptr<FendrelCommands> fendrel_commands_;
  std::shared_ptr<WebSetups::IWebSetupSessionFactory> web_setup_session_factory_;
  std::shared_ptr<ToolInstaller> tool_installer_;
  // The run's SDK task, so that the end of the run can wait for it to stop.
  Runtime::BackgroundTask sdk_task_;
};

}  // namespace Orbenit::Platform::Product::Setup
