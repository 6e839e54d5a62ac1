#include "InstallationProgress/WebSetupProgress.h"

#include <cmath>
#include <limits>

namespace Orbenit::Platform::Product::Setup::InstallationProgress {

WebSetupProgress::WebSetupProgress(std::shared_ptr<WebSetups::IWebSetupSession> session,
                                   std::shared_ptr<Runtime::ILogger> logger)
    : session_(std::move(session)), logger_(std::move(logger)) {}

void WebSetupProgress::Start(const Runtime::CancellationToken& /*token*/) {
  allotted_percent_ = 0;
  logger_->LogInformation("Start installation");
}

std::shared_ptr<IStepProcess> WebSetupProgress::StartStep(const std::string& step_name,
                                                          const std::string& /*unit_name*/,
                                                          std::int32_t weight,
                                                          const Runtime::CancellationToken& token) {
  logger_->LogInformation("Start step {StepName}", {step_name});
  session_->Log(step_name, token);
  // The step gets the total from before its own weight is added: weights 30, 60 and 10 give starts
  // of 0, 30 and 90.
  auto process =
      std::make_shared<WebSetupProgressProcess>(session_, logger_, allotted_percent_, weight);
  // Plain 32-bit addition that wraps instead of overflowing.
  allotted_percent_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(allotted_percent_) +
                                                static_cast<std::uint32_t>(weight));
  return process;
}

float WebSetupProgress::ComputePercent(std::int32_t start_percent, std::int32_t weight,
                                       std::int32_t current_value, std::int32_t max_value) {
  // With start 30 and weight 60, a report of 50 of 100 gives 0.5, then 30, then 60. A maximum of 0
  // gives a value that is not finite, which ToSentValue turns into 0.
  float quotient = static_cast<float>(current_value) / static_cast<float>(max_value);
  float product = static_cast<float>(weight) * quotient;
  return static_cast<float>(start_percent) + product;
}

std::int32_t WebSetupProgress::ToSentValue(float percent) {
  if (!std::isfinite(percent)) return 0;
  // Values beyond the 64-bit range saturate rather than overflow.
  constexpr float kLimit = 9223372036854775808.0f;  // 2^63
  std::int64_t whole;
  // 2^63 itself does not fit into 64 signed bits but -2^63 does, hence the inclusive test here and
  // the strict one below.
  if (percent >= kLimit) {
    whole = std::numeric_limits<std::int64_t>::max();
  } else if (percent < -kLimit) {
    whole = std::numeric_limits<std::int64_t>::min();
  } else {
    whole = static_cast<std::int64_t>(percent);
  }
  // A percent of 59.9 was cut to 59 and passes unchanged, while the saturated maximum becomes -1.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(whole)));
}

WebSetupProgress::WebSetupProgressProcess::WebSetupProgressProcess(
    std::shared_ptr<WebSetups::IWebSetupSession> session, std::shared_ptr<Runtime::ILogger> logger,
    std::int32_t start_percent, std::int32_t weight)
    : session_(std::move(session)),
      logger_(std::move(logger)),
      start_percent_(start_percent),
      weight_(weight) {}

void WebSetupProgress::WebSetupProgressProcess::Report(std::int32_t current_value,
                                                       std::int32_t max_value,
                                                       const Runtime::CancellationToken& token) {
  float percent = ComputePercent(start_percent_, weight_, current_value, max_value);
  session_->SetProgress(ToSentValue(percent), token);
  LogReport(current_value, max_value, percent);
}

void WebSetupProgress::WebSetupProgressProcess::Skip(std::int32_t current_value,
                                                     std::int32_t max_value) {
  LogReport(current_value, max_value,
            ComputePercent(start_percent_, weight_, current_value, max_value));
}

void WebSetupProgress::WebSetupProgressProcess::LogReport(std::int32_t current_value,
                                                          std::int32_t max_value, float percent) {
  logger_->LogInformation("{CurrentValue}/{MaxValue} ({Percent}%)",
                          {current_value, max_value, percent});
}

}  // namespace Orbenit::Platform::Product::Setup::InstallationProgress
