#pragma once

#include <cstdint>
#include <memory>

#include "InstallationProgress/IStepProcess.h"
#include "Runtime/CancellationToken.h"

namespace Orbenit::Platform::Product::Setup::InstallationProgress {

// Sends the reports of one step's tool lines to the step on a thread of its own, so that whoever
// posts a report (a reader of a tool's output) never waits for the session, however slow it is
// and however many reports come. A report is a level: only the newest one not yet sent is kept,
// the ones it replaces are only logged (IStepProcess::Skip), and one report at a time is sent,
// so the values reach the session in the order of the lines. Reports that fail or are
// cancelled cost only themselves.
//
// Destroying the sender settles the step: it waits until the newest report has been sent, so
// that no report of the step can follow what the caller sends next (the next step's name, the
// final report). That wait lasts at most the call under way and the newest report's call, and
// ends as soon as the token fires; whatever is still unsent then is dropped.
class StepReportSender {
 public:
  // Starts the sending thread; throws std::system_error when it cannot be started.
  StepReportSender(std::shared_ptr<IStepProcess> step, Runtime::CancellationToken token);
  StepReportSender(const StepReportSender&) = delete;
  StepReportSender& operator=(const StepReportSender&) = delete;
  ~StepReportSender();

  // Never waits for the session.
  void Post(std::int32_t current_value, std::int32_t max_value);

 private:
  struct Shared;

  static void Send(const std::shared_ptr<Shared>& shared, const std::shared_ptr<IStepProcess>& step,
                   const Runtime::CancellationToken& token);

  std::shared_ptr<Shared> shared_;
  std::shared_ptr<IStepProcess> step_;
  Runtime::CancellationToken token_;
};

}  // namespace Orbenit::Platform::Product::Setup::InstallationProgress
