#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "InstallationProgress/IProgress.h"
#include "InstallationProgress/IStepProcess.h"
#include "Runtime/Logging.h"
#include "WebSetups/IWebSetupSession.h"

namespace Orbenit::Platform::Product::Setup::InstallationProgress {

// The progress of one installation on the session's 0 to 100 scale: each step owns a share
// (its weight) after the steps started before it.
class WebSetupProgress : public IProgress {
 public:
  // A step's progress. It never changes after creation, so concurrent reports need no lock.
  class WebSetupProgressProcess : public IStepProcess {
   public:
    WebSetupProgressProcess(std::shared_ptr<WebSetups::IWebSetupSession> session,
                            std::shared_ptr<Runtime::ILogger> logger, std::int32_t start_percent,
                            std::int32_t weight);

    // Sends start + weight * current / max (single precision, truncated) to the session, then
    // logs the unrounded percent.
    void Report(std::int32_t current_value, std::int32_t max_value,
                const Runtime::CancellationToken& token) override;
    void Skip(std::int32_t current_value, std::int32_t max_value) override;

    std::int32_t StartPercent() const { return start_percent_; }
    std::int32_t Weight() const { return weight_; }

   private:
    void LogReport(std::int32_t current_value, std::int32_t max_value, float percent);

    std::shared_ptr<WebSetups::IWebSetupSession> session_;
    std::shared_ptr<Runtime::ILogger> logger_;
    std::int32_t start_percent_;
    std::int32_t weight_;
  };

  WebSetupProgress(std::shared_ptr<WebSetups::IWebSetupSession> session,
                   std::shared_ptr<Runtime::ILogger> logger);

  void Start(const Runtime::CancellationToken& token) override;
  std::shared_ptr<IStepProcess> StartStep(const std::string& step_name,
                                          const std::string& unit_name, std::int32_t weight,
                                          const Runtime::CancellationToken& token) override;

  // The percent of a report: computed in single precision, each operation rounded.
  static float ComputePercent(std::int32_t start_percent, std::int32_t weight,
                              std::int32_t current_value, std::int32_t max_value);
  // The value sent for a percent: truncated toward zero to 64 bits, the low 32 bits kept; 0 for
  // a value that is not finite.
  static std::int32_t ToSentValue(float percent);

 private:
  std::shared_ptr<WebSetups::IWebSetupSession> session_;
  std::shared_ptr<Runtime::ILogger> logger_;
  std::int32_t allotted_percent_ = 0;
};

}  // namespace Orbenit::Platform::Product::Setup::InstallationProgress
