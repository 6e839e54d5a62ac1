#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <future>

namespace Runtime {

// Work that runs beside the caller on a thread of its own. The thread is detached: nothing ever
// joins it, so the process exit never waits for it. Wait() blocks until the work has ended and
// rethrows its error.
class BackgroundTask {
 public:
  BackgroundTask();  // an already completed task

  static BackgroundTask Run(std::function<void()> work);
  static BackgroundTask FromException(std::exception_ptr error);

  void Wait() const;
  // Blocks until the work has ended or the timeout has passed; true when it has ended. Its error
  // is left for Wait().
  bool WaitFor(std::chrono::milliseconds timeout) const;
  bool IsCompleted() const;

 private:
  explicit BackgroundTask(std::shared_future<void> future) : future_(std::move(future)) {}

  std::shared_future<void> future_;
};

}  // namespace Runtime
