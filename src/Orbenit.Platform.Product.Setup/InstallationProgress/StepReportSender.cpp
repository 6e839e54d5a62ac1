/*
 * Passes progress reports from callers to a step through a queue shared with one background
 * thread. Queue appends a report and wakes the thread, and Send delivers the oldest one first. The
 * destructor only sets a flag and wakes the thread, which empties the queue before it ends.
 */
#include "InstallationProgress/StepReportSender.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "Runtime/BackgroundTask.h"

namespace Orbenit::Platform::Product::Setup::InstallationProgress {

// What the sender and its thread share; the thread holds it until it ends.
struct StepReportSender::Queued {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::pair<std::int32_t, std::int32_t>> reports;
  bool released = false;
};

StepReportSender::StepReportSender(std::shared_ptr<IStepProcess> step,
                                   Runtime::CancellationToken token)
    : queued_(std::make_shared<Queued>()) {
  // The lambda captures the shared state and not the sender, because the thread can outlive it.
  Runtime::BackgroundTask::Run(
      [queued = queued_, step = std::move(step), token] { Send(queued, step, token); });
}

StepReportSender::~StepReportSender() {
  {
    std::lock_guard lock(queued_->mutex);
    queued_->released = true;
  }
  queued_->changed.notify_one();
}

void StepReportSender::Queue(std::int32_t current_value, std::int32_t max_value) {
  {
    std::lock_guard lock(queued_->mutex);
    queued_->reports.emplace_back(current_value, max_value);
  }
  queued_->changed.notify_one();
}

void StepReportSender::Send(const std::shared_ptr<Queued>& queued,
                            const std::shared_ptr<IStepProcess>& step,
                            const Runtime::CancellationToken& token) {
  while (true) {
    std::pair<std::int32_t, std::int32_t> report;
    {
      std::unique_lock lock(queued->mutex);
      queued->changed.wait(lock, [&] { return queued->released || !queued->reports.empty(); });
      // An empty queue after the wait means released, so a release with two reports pending still
      // sends both.
      if (queued->reports.empty()) return;
      report = queued->reports.front();
      queued->reports.pop_front();
    }
    try {
      // Runs without the lock, so a slow report does not hold up Queue.
      step->Report(report.first, report.second, token);
    } catch (...) {
      // A report that fails or is cancelled costs only its own progress.
    }
  }
}

}  // namespace Orbenit::Platform::Product::Setup::InstallationProgress
