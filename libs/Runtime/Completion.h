#pragma once

#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "Runtime/Errors.h"

namespace Runtime {

// A one-shot result that another thread completes, fails or cancels, once. Copies share the
// same result. Get() blocks until it is settled; a cancelled result throws TaskCanceledError.
template <typename T>
class Completion {
 public:
  Completion() : state_(std::make_shared<State>()) {
    state_->future = state_->promise.get_future().share();
  }

  bool TrySetResult(T value) {
    std::lock_guard lock(state_->mutex);
    if (state_->settled) return false;
    state_->settled = true;
    state_->promise.set_value(std::move(value));
    return true;
  }

  bool TrySetException(std::exception_ptr error) {
    std::lock_guard lock(state_->mutex);
    if (state_->settled) return false;
    state_->settled = true;
    state_->promise.set_exception(std::move(error));
    return true;
  }

  bool TrySetCanceled() { return TrySetException(std::make_exception_ptr(TaskCanceledError())); }

  // Like TrySetResult, but a result that is already settled is an error.
  void SetResult(T value) {
    if (!TrySetResult(std::move(value))) {
      throw std::logic_error(
          "An attempt was made to transition a task to a final state when it had already "
          "completed.");
    }
  }

  bool IsCompleted() const {
    std::lock_guard lock(state_->mutex);
    return state_->settled;
  }

  T Get() const { return state_->future.get(); }

 private:
  struct State {
    std::mutex mutex;
    bool settled = false;
    std::promise<T> promise;
    std::shared_future<T> future;
  };
  std::shared_ptr<State> state_;
};

}  // namespace Runtime
