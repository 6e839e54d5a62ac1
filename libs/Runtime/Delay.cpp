#include "Runtime/Delay.h"

#include <condition_variable>
#include <mutex>

#include "Runtime/Errors.h"

namespace Runtime {

void Delay(std::chrono::milliseconds duration, const CancellationToken& token) {
  // Nothing else waits on these: the wait only needs a lock of its own, and the token's stop
  // request is what wakes it early.
  std::mutex mutex;
  std::condition_variable_any wakeup;
  std::unique_lock lock(mutex);
  std::stop_token stop = token.StopToken();
  wakeup.wait_for(lock, stop, duration, [] { return false; });
  if (token.IsCancellationRequested()) {
    throw TaskCanceledError();
  }
}

}  // namespace Runtime
