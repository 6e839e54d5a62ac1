// Feeds 10,000 progress lines of a stand-in Fendrel through FendrelCommands into a session whose
// progress call takes 20 ms, as a slow web setup service's does, and prints:
// - how many reports were sent, of the lines that gave one;
// - the time from the tool's last line to the session holding its value (its call answered);
// - the peak memory that the command added;
// - that the output reader never waits for the session: the time it spends on a line stays far
//   below the session's 20 ms, and the number of threads stays flat.
// Exits with 1 when a figure is out of bounds: a line not logged, or its "x/y (p%)" entry
// missing; the last value held 40 ms (two calls) or more after the last line; more than 3
// threads added; 50 µs or more per line. Usage: ProgressBench
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Args/InstallArgs.h"
#include "FendrelCommands.h"
#include "InstallationProgress/WebSetupProgress.h"
#include "Logger/LogBuffer.h"
#include "Logger/SetupLoggerFactory.h"
#include "PeakMemory.h"
#include "Runtime/Delay.h"
#include "WebSetups/IWebSetupSession.h"

namespace {

namespace fs = std::filesystem;
namespace Setup = Orbenit::Platform::Product::Setup;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kLines = 10000;
constexpr std::chrono::milliseconds kProgressCall = 20ms;
// What the step's last line gives: the step of 60 percent starts at 0.
constexpr std::int32_t kLastValue = 60;
constexpr std::chrono::milliseconds kMaxLastValueDelay = 2 * kProgressCall;
// How long the bench waits for the last value after the command; a queue of every report
// would need kLines calls.
constexpr std::chrono::seconds kLastValueWait = 10s;
constexpr std::size_t kMaxAddedThreads = 3;
constexpr double kMaxMicrosecondsPerLine = 50;

std::size_t ThreadCount() {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// A session whose progress call takes as long as a slow service's; it notes when the last value
// was first held (its call answered) and counts the calls, answered or cancelled.
class SlowSession : public Setup::WebSetups::IWebSetupSession {
 public:
  std::string SetupToken() const override { return ""; }
  std::string MinQuillonVersion() const override { return "1.0"; }
  Runtime::CancellationToken InstallationClosed() const override { return {}; }
  Setup::WebSetups::InstallationData WaitApprove() override { return {"", "", "", "", "", "", ""}; }
  void SetProgress(std::int32_t percent, const Runtime::CancellationToken& token) override {
    ++calls;
    Runtime::Delay(kProgressCall, token);
    if (percent != kLastValue) return;
    std::lock_guard lock(mutex_);
    if (!last_value_held_) last_value_held_ = Clock::now();
  }
  void SetSilent(const std::string&, const std::string&,
                 const Runtime::CancellationToken&) override {}
  void Log(const std::string&, const Runtime::CancellationToken&) override {}
  void Complete(const std::optional<std::string>&, const Runtime::CancellationToken&) override {}
  void Dispose() override {}

  std::optional<Clock::time_point> LastValueHeld() {
    std::lock_guard lock(mutex_);
    return last_value_held_;
  }

  std::atomic<int> calls{0};

 private:
  std::mutex mutex_;
  std::optional<Clock::time_point> last_value_held_;
};

// Passes every entry on to the real logger and notes when each entry of one template was
// logged, and the most threads seen meanwhile.
class TimingLogger : public Runtime::ILogger {
 public:
  TimingLogger(std::shared_ptr<Runtime::ILogger> inner, std::string message_template)
      : inner_(std::move(inner)), message_template_(std::move(message_template)) {
    times_.reserve(kLines);
  }

  bool IsEnabled(Runtime::LogLevel level) const override { return inner_->IsEnabled(level); }
  void Log(Runtime::LogLevel level, const Runtime::EventId& event_id,
           const Runtime::LogState& state, const std::exception_ptr& exception,
           const Runtime::LogFormatter& formatter) override {
    inner_->Log(level, event_id, state, exception, formatter);
    if (state.message_template != message_template_) return;
    std::lock_guard lock(mutex_);
    times_.push_back(Clock::now());
    if (times_.size() % 1000 == 0) max_threads_ = std::max(max_threads_, ThreadCount());
  }
  std::unique_ptr<Runtime::IDisposable> BeginScope(const Runtime::LogState& state) override {
    return inner_->BeginScope(state);
  }

  std::vector<Clock::time_point> Times() {
    std::lock_guard lock(mutex_);
    return times_;
  }
  std::size_t MaxThreads() {
    std::lock_guard lock(mutex_);
    return max_threads_;
  }

 private:
  std::shared_ptr<Runtime::ILogger> inner_;
  const std::string message_template_;
  std::mutex mutex_;
  std::vector<Clock::time_point> times_;
  std::size_t max_threads_ = 0;
};

// A Fendrel version folder whose tool prints all lines at once and then lives a little, so
// that every line is read before the run sees its end.
fs::path MakeFendrelFolder() {
  std::string pattern = (fs::temp_directory_path() / "orbenit-progress-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  const fs::path folder = pattern;
  std::ofstream(folder / "fendrel.json") << R"({"run": "fendrel"})";
  std::ofstream lines(folder / "lines.txt");
  for (int i = 1; i <= kLines; ++i) lines << "Progress: " << i << "/" << kLines << "\n";
  lines.close();
  std::ofstream(folder / "fendrel") << "#!/bin/sh\n"
                                       "/bin/cat \"$(/usr/bin/dirname \"$0\")/lines.txt\"\n"
                                       "exec /bin/sleep 0.3\n";
  fs::permissions(folder / "fendrel", fs::perms::owner_all);
  return folder;
}

double Milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

}  // namespace

int main() {
  const fs::path folder = MakeFendrelFolder();
  auto buffer = std::make_shared<Setup::Logger::LogBuffer>();
  Setup::Logger::SetupLoggerFactory factory(buffer, std::make_shared<Setup::Args::InstallArgs>());
  auto lines_logger = std::make_shared<TimingLogger>(
      factory.CreateLogger("Orbenit.Platform.Product.Setup.FendrelCommands"),
      "        FL Logs: {Message}");
  auto reports_logger = std::make_shared<TimingLogger>(factory.CreateLogger("WebSetupProgress"),
                                                       "{CurrentValue}/{MaxValue} ({Percent}%)");
  auto session = std::make_shared<SlowSession>();
  Setup::InstallationProgress::WebSetupProgress progress(session, reports_logger);
  Setup::FendrelCommands commands(lines_logger);
  Runtime::CancellationTokenSource source;

  progress.Start(source.Token());
  auto step = progress.StartStep("Install product", "Components", 60, source.Token());
  const std::size_t threads_before = ThreadCount();
  const std::int64_t memory_before = TestSupport::PeakResidentBytes();
  commands.Fetch(folder, step, source.Token());
  const Clock::time_point command_ended = Clock::now();
  const std::int64_t memory_growth = TestSupport::PeakResidentBytes() - memory_before;
  const std::size_t threads_after = ThreadCount();

  const std::vector<Clock::time_point> lines = lines_logger->Times();
  while (!session->LastValueHeld() && Clock::now() < command_ended + kLastValueWait)
    std::this_thread::sleep_for(1ms);
  const std::optional<Clock::time_point> last_value_held = session->LastValueHeld();
  const int calls = session->calls.load();
  const std::size_t reports_logged = reports_logger->Times().size();
  source.Cancel();
  fs::remove_all(folder);

  const double microseconds_per_line = lines.size() < 2
                                           ? 0
                                           : 1000 * Milliseconds(lines.back() - lines.front()) /
                                                 static_cast<double>(lines.size() - 1);
  const std::size_t max_threads = std::max(lines_logger->MaxThreads(), threads_after);
  // Infinite when the value was not held in time.
  const double last_value_delay = last_value_held && !lines.empty()
                                      ? Milliseconds(*last_value_held - lines.back())
                                      : std::numeric_limits<double>::infinity();

  std::printf("lines logged / their reports logged: %zu / %zu of %d\n", lines.size(),
              reports_logged, kLines);
  std::printf("reports sent:                        %d (session call %lld ms)\n", calls,
              static_cast<long long>(kProgressCall.count()));
  if (std::isfinite(last_value_delay)) {
    std::printf("last line to its value held:         %.1f ms (bound %lld ms)\n", last_value_delay,
                static_cast<long long>(kMaxLastValueDelay.count()));
  } else {
    std::printf("last line to its value held:         not within %lld s of the command's end\n",
                static_cast<long long>(kLastValueWait.count()));
  }
  std::printf("peak memory added by the command:    %.1f MiB\n",
              static_cast<double>(memory_growth) / (1024.0 * 1024.0));
  std::printf("line handling per line:              %.2f us (bound %.0f us)\n",
              microseconds_per_line, kMaxMicrosecondsPerLine);
  std::printf("threads before / most during / after the command: %zu / %zu / %zu\n", threads_before,
              max_threads, threads_after);

  const bool ok = static_cast<int>(lines.size()) == kLines &&
                  static_cast<int>(reports_logged) == kLines &&
                  last_value_delay < static_cast<double>(kMaxLastValueDelay.count()) &&
                  max_threads <= threads_before + kMaxAddedThreads &&
                  microseconds_per_line < kMaxMicrosecondsPerLine;
  std::printf("%s\n", ok ? "within bounds" : "OUT OF BOUNDS");
  return ok ? 0 : 1;
}
