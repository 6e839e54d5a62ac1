#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "InstallationProgress/IStepProcess.h"
#include "Runtime/CancellationToken.h"
#include "Runtime/Logging.h"

namespace Orbenit::Platform::Product::Setup {

// Drives Fendrel, the deployment tool: its four commands, each run with retries from the
// Fendrel version folder.
class FendrelCommands {
 public:
  static constexpr std::int32_t OtherUserExitCode = -5;
  static constexpr std::int32_t CancelledExitCode = -100;
  static constexpr std::int32_t NoResultExitCode = -300;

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
  void Apply(const std::filesystem::path& fendrel_folder,
             std::shared_ptr<InstallationProgress::IStepProcess> step,
             const Runtime::CancellationToken& token);

  // The absolute path of Fendrel's executable in the version folder.
  static std::string GetExecuteCommand(const std::filesystem::path& fendrel_folder);

 private:
  std::shared_ptr<Runtime::ILogger> logger_;
};

}  // namespace Orbenit::Platform::Product::Setup
