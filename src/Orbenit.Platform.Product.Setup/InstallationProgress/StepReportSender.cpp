#include "InstallationProgress/StepReportSender.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "Runtime/BackgroundTask.h"

namespace Orbenit::Platform::Product::Setup::InstallationProgress {
namespace {

struct StepReport {
  std::int32_t current_value;
  std::int32_t max_value;
};

}  // namespace

// What the sender and its thread share; the thread holds it until it ends.
struct StepReportSender::Shared {
  std::mutex mutex;
  std::condition_variable_any changed;
  std::optional<StepReport> newest;  // not yet sent
  bool sending = false;
  bool released = false;
};

StepReportSender::StepReportSender(std::shared_ptr<IStepProcess> step,
                                   Runtime::CancellationToken token)
    : shared_(std::make_shared<Shared>()), step_(std::move(step)), token_(std::move(token)) {
  Runtime::BackgroundTask::Run(
      [shared = shared_, step = step_, token = token_] { Send(shared, step, token); });
}

StepReportSender::~StepReportSender() {
  {
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait(lock, token_.StopToken(),
                          [this] { return !shared_->newest && !shared_->sending; });
    // What is still unsent (the token fired) is dropped: the thread sends nothing once released.
    shared_->released = true;
  }
  shared_->changed.notify_all();
}

void StepReportSender::Post(std::int32_t current_value, std::int32_t max_value) {
  std::optional<StepReport> replaced;
  {
    std::lock_guard lock(shared_->mutex);
    replaced = std::exchange(shared_->newest, StepReport{current_value, max_value});
  }
  shared_->changed.notify_all();
  if (replaced) step_->Skip(replaced->current_value, replaced->max_value);
}

void StepReportSender::Send(const std::shared_ptr<Shared>& shared,
                            const std::shared_ptr<IStepProcess>& step,
                            const Runtime::CancellationToken& token) {
  while (true) {
    StepReport report;
    {
      std::unique_lock lock(shared->mutex);
      shared->sending = false;
      shared->changed.notify_all();
      shared->changed.wait(lock, [&] { return shared->released || shared->newest; });
      if (shared->released) return;
      report = *std::exchange(shared->newest, std::nullopt);
      shared->sending = true;
    }
    try {
      step->Report(report.current_value, report.max_value, token);
    } catch (...) {
      // A report that fails or is cancelled costs only its own progress.
    }
  }
}

}  // namespace Orbenit::Platform::Product::Setup::InstallationProgress
