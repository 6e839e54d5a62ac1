#include "Runtime/BackgroundTask.h"

#include <chrono>
#include <memory>
#include <thread>

namespace Runtime {

BackgroundTask::BackgroundTask() {
  std::promise<void> done;
  done.set_value();
  future_ = done.get_future().share();
}

BackgroundTask BackgroundTask::Run(std::function<void()> work) {
  // The thread holds its own reference, which keeps the promise alive after Run has returned.
  auto done = std::make_shared<std::promise<void>>();
  BackgroundTask task(done->get_future().share());
  std::thread([done, work = std::move(work)] {
    // An exception leaving a thread's function would terminate the process; stored here, it
    // reaches Wait instead.
    try {
      work();
      done->set_value();
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  }).detach();
  return task;
}

BackgroundTask BackgroundTask::FromException(std::exception_ptr error) {
  std::promise<void> done;
  done.set_exception(std::move(error));
  return BackgroundTask(done.get_future().share());
}

void BackgroundTask::Wait() const { future_.get(); }

bool BackgroundTask::WaitFor(std::chrono::milliseconds timeout) const {
  return future_.wait_for(timeout) == std::future_status::ready;
}

bool BackgroundTask::IsCompleted() const {
  return future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

}  // namespace Runtime
