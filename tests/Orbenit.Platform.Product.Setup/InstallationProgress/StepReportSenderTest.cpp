#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "InstallationProgress/StepReportSender.h"

namespace Orbenit::Platform::Product::Setup::InstallationProgress {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using StepReport = std::pair<int, int>;

// A step whose reports take as long as the test lets them, as a stalled service's calls do: each
// waits until the test opens the step (or ten seconds, so that a wait for it shows as a failure,
// not as a hang), whatever the token says. Records the reports sent and when each began.
class StalledStep : public IStepProcess {
 public:
  void Report(std::int32_t current_value, std::int32_t max_value,
              const Runtime::CancellationToken&) override {
    std::unique_lock lock(mutex_);
    began_.push_back(Clock::now());
    changed_.notify_all();
    changed_.wait_for(lock, 10s, [this] { return open_; });
    sent_.emplace_back(current_value, max_value);
  }
  void Skip(std::int32_t, std::int32_t) override {}

  void Open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  bool WaitForReportToBegin() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [this] { return !began_.empty(); });
  }
  std::vector<Clock::time_point> Began() {
    std::lock_guard lock(mutex_);
    return began_;
  }
  std::vector<StepReport> Sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  std::vector<Clock::time_point> began_;
  std::vector<StepReport> sent_;
};

// Runs the work on a thread of its own after the delay; joined on destruction.
class Later {
 public:
  Later(std::chrono::milliseconds delay, std::function<void()> work)
      : thread_([delay, work = std::move(work)] {
          std::this_thread::sleep_for(delay);
          work();
        }) {}
  ~Later() { thread_.join(); }

 private:
  std::thread thread_;
};

TEST(StepReportSenderTest, TheEndWaitsForTheCallUnderWayAndThenForTheNewestReportOnly) {
  auto step = std::make_shared<StalledStep>();
  Runtime::CancellationTokenSource source;
  std::optional<StepReportSender> sender(std::in_place, step, source.Token());
  sender->Post(1, 100);
  ASSERT_TRUE(step->WaitForReportToBegin());
  for (int i = 2; i <= 100; ++i) sender->Post(i, 100);

  Clock::time_point ending;
  {
    Later open(100ms, [&step] { step->Open(); });
    ending = Clock::now();
    sender.reset();
  }

  // Two calls in all: the one under way, then the newest report's, which began only once the
  // first had ended.
  EXPECT_EQ(step->Sent(), (std::vector<StepReport>{{1, 100}, {100, 100}}));
  const std::vector<Clock::time_point> began = step->Began();
  ASSERT_EQ(began.size(), 2u);
  EXPECT_GE(began[1] - ending, 90ms);
}

TEST(StepReportSenderTest, TheEndStopsWaitingWhenTheTokenFires) {
  auto step = std::make_shared<StalledStep>();
  Runtime::CancellationTokenSource source;
  std::optional<StepReportSender> sender(std::in_place, step, source.Token());
  sender->Post(1, 2);
  ASSERT_TRUE(step->WaitForReportToBegin());
  sender->Post(2, 2);

  Clock::duration waited;
  {
    Later cancel(100ms, [&source] { source.Cancel(); });
    const Clock::time_point ending = Clock::now();
    sender.reset();
    waited = Clock::now() - ending;
  }

  EXPECT_LT(waited, 2s) << "the end waited for the stalled call";
  EXPECT_TRUE(step->Sent().empty()) << "the stalled call had ended";
  // What was still unsent when the token fired is dropped, not sent after the end.
  step->Open();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(step->Sent(), (std::vector<StepReport>{{1, 2}}));
  EXPECT_EQ(step->Began().size(), 1u);
}

}  // namespace
}  // namespace Orbenit::Platform::Product::Setup::InstallationProgress
