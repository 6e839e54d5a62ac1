#pragma once

#include <cstdint>
#include <memory>

#include "InstallationProgress/IStepProcess.h"
#include "Runtime/CancellationToken.h"

namespace Orbenit::Platform::Product::Setup::InstallationProgress {

// Sends the reports of one step one after another, in the order in which they were queued, on
// one thread of its own, so that whoever queues a report (a reader of a tool's output) never
// waits for the session, however slow it is and however many reports come. Reports that fail
// or are cancelled cost only themselves. Destroying the sender does not wait: its thread sends
// what is still queued and then ends, so reports may arrive after their command has returned.
class StepReportSender {
 public:
  // Starts the sending thread; throws std::system_error when it cannot be started.
  StepReportSender(std::shared_ptr<IStepProcess> step, Runtime::CancellationToken token);
  StepReportSender(const StepReportSender&) = delete;
  StepReportSender& operator=(const StepReportSender&) = delete;
  ~StepReportSender();

  void Queue(std::int32_t current_value, std::int32_t max_value);

 private:
  struct Queued;

  static void Send(const std::shared_ptr<Queued>& queued, const std::shared_ptr<IStepProcess>& step,
                   const Runtime::CancellationToken& token);

  std::shared_ptr<Queued> queued_;
};

}  // namespace Orbenit::Platform::Product::Setup::InstallationProgress
