#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "Runtime/BackgroundTask.h"
#include "Runtime/CancellationToken.h"
#include "Runtime/Completion.h"
#include "Runtime/Delay.h"
#include "Runtime/Errors.h"

namespace Runtime {
namespace {

using namespace std::chrono_literals;

TEST(CancellationTokenTest, NoneNeverFires) {
  CancellationToken none = CancellationToken::None();
  EXPECT_FALSE(none.CanBeCanceled());
  EXPECT_FALSE(none.IsCancellationRequested());
  EXPECT_NO_THROW(Delay(1ms, none));
}

// The counters are plain ints read straight after the call, which works because Cancel and
// Register run the callback themselves. A callback registered after the cancel runs inside
// Register, so late users miss nothing.
TEST(CancellationTokenTest, CallbacksRunOnceBeforeCancelReturns) {
  CancellationTokenSource source;
  int calls = 0;
  CancellationRegistration registration = source.Token().Register([&] { ++calls; });
  source.Cancel();
  EXPECT_EQ(calls, 1);
  source.Cancel();
  EXPECT_EQ(calls, 1);
  int late_calls = 0;
  CancellationRegistration late = source.Token().Register([&] { ++late_calls; });
  EXPECT_EQ(late_calls, 1);
  EXPECT_THROW(source.Token().ThrowIfCancellationRequested(), OperationCanceledError);
}

TEST(CancellationTokenTest, DisposedRegistrationIsNotCalled) {
  CancellationTokenSource source;
  int calls = 0;
  CancellationRegistration registration = source.Token().Register([&] { ++calls; });
  registration.Dispose();
  source.Cancel();
  EXPECT_EQ(calls, 0);
}

// Cancellation flows one way: either parent fires the linked source, but cancelling the child
// leaves its parent untouched.
TEST(CancellationTokenTest, LinkedSourceFiresWithAnyOfItsTokens) {
  CancellationTokenSource first;
  CancellationTokenSource second;
  auto linked = CancellationTokenSource::CreateLinkedTokenSource({first.Token(), second.Token()});
  EXPECT_FALSE(linked->IsCancellationRequested());
  second.Cancel();
  EXPECT_TRUE(linked->Token().IsCancellationRequested());
  EXPECT_FALSE(first.IsCancellationRequested());

  CancellationTokenSource parent;
  auto child = CancellationTokenSource::CreateLinkedTokenSource({parent.Token()});
  child->Cancel();
  EXPECT_FALSE(parent.IsCancellationRequested());
}

TEST(CancellationTokenTest, DelayEndsEarlyWithTaskCanceledError) {
  CancellationTokenSource source;
  std::thread canceller([&] {
    std::this_thread::sleep_for(50ms);
    source.Cancel();
  });
  auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(Delay(10s, source.Token()), TaskCanceledError);
  // Half the nominal delay is ample margin for a cancel after 50 ms, and still rules out that the
  // delay ran to its end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  canceller.join();
  // The token has already fired here, so the delay throws without any help from the other thread.
  EXPECT_THROW(Delay(10s, source.Token()), TaskCanceledError);
}

// The first outcome wins: a later Try call returns false, while SetResult throws. Copies share the
// state, so the copy also gives 7.
TEST(CompletionTest, SettlesOnce) {
  Completion<int> completion;
  EXPECT_FALSE(completion.IsCompleted());
  EXPECT_TRUE(completion.TrySetResult(7));
  EXPECT_FALSE(completion.TrySetCanceled());
  EXPECT_THROW(completion.SetResult(8), std::logic_error);
  EXPECT_EQ(completion.Get(), 7);
  Completion<int> copy = completion;
  EXPECT_EQ(copy.Get(), 7);
}

TEST(CompletionTest, CancelledResultThrowsTaskCanceledError) {
  Completion<int> completion;
  // The copy captured by the thread settles the same state that Get waits on. The lambda is
  // mutable because captured copies are otherwise const.
  std::thread canceller([completion]() mutable { completion.TrySetCanceled(); });
  EXPECT_THROW(completion.Get(), TaskCanceledError);
  canceller.join();
}

// Wait rethrows what the task's function threw, with its type kept. A default task has nothing to
// run, and waiting on it returns normally.
TEST(BackgroundTaskTest, CarriesTheOutcome) {
  BackgroundTask ok = BackgroundTask::Run([] { std::this_thread::sleep_for(10ms); });
  EXPECT_NO_THROW(ok.Wait());
  EXPECT_TRUE(ok.IsCompleted());
  BackgroundTask failed = BackgroundTask::Run([] { throw std::runtime_error("boom"); });
  EXPECT_THROW(failed.Wait(), std::runtime_error);
  EXPECT_NO_THROW(BackgroundTask().Wait());
}

TEST(BackgroundTaskTest, WaitForGivesUpAfterItsTimeoutAndLeavesTheErrorForWait) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  BackgroundTask task = BackgroundTask::Run([released] {
    released.wait();
    throw std::runtime_error("late");
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(task.WaitFor(100ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  release.set_value();
  EXPECT_TRUE(task.WaitFor(5s));
  EXPECT_THROW(task.Wait(), std::runtime_error);
}

}  // namespace
}  // namespace Runtime
