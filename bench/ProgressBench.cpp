// Feeds 10,000 progress lines of a stand-in Fendrel through FendrelCommands into a session whose
// progress call takes 50 ms, and shows that the output reader never waits for the session: the
// number of threads stays flat, and the time the reader spends on a line stays far below the
// session's 50 ms. Exits with 1 when either figure is out of bounds (more than 3 threads added,
// 50 µs or more per line) or when a report does not reach the session. Usage: ProgressBench
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Args/InstallArgs.h"
#include "FendrelCommands.h"
#include "InstallationProgress/WebSetupProgress.h"
#include "Logger/LogBuffer.h"
#include "Logger/SetupLoggerFactory.h"
#include "Runtime/Delay.h"
#include "WebSetups/IWebSetupSession.h"

namespace {

namespace fs = std::filesystem;
namespace Setup = Orbenit::Platform::Product::Setup;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kLines = 10000;
constexpr std::chrono::milliseconds kProgressCall = 50ms;
constexpr std::size_t kMaxAddedThreads = 3;
constexpr double kMaxMicrosecondsPerLine = 50;

std::size_t ThreadCount() {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// A session whose progress call takes as long as a slow service's; it counts the calls that
// reached it, sent or cancelled.
class SlowSession : public Setup::WebSetups::IWebSetupSession {
 public:
  std::string SetupToken() const override { return ""; }
  std::string MinQuillonVersion() const override { return "1.0"; }
  Runtime::CancellationToken InstallationClosed() const override { return {}; }
  Setup::WebSetups::InstallationData WaitApprove() override { return {"", "", "", "", "", "", ""}; }
  void SetProgress(std::int32_t, const Runtime::CancellationToken& token) override {
    ++calls;
    Runtime::Delay(kProgressCall, token);
  }
  void SetSilent(const std::string&, const std::string&,
                 const Runtime::CancellationToken&) override {}
  void Log(const std::string&, const Runtime::CancellationToken&) override {}
  void Complete(const std::optional<std::string>&, const Runtime::CancellationToken&) override {}
  void Dispose() override {}

  std::atomic<int> calls{0};
};

// Passes every entry on to the real logger and notes when each of the tool's lines was logged,
// and the most threads seen while they were.
class TimingLogger : public Runtime::ILogger {
 public:
  explicit TimingLogger(std::shared_ptr<Runtime::ILogger> inner) : inner_(std::move(inner)) {
    line_times_.reserve(kLines);
  }

  bool IsEnabled(Runtime::LogLevel level) const override { return inner_->IsEnabled(level); }
  void Log(Runtime::LogLevel level, const Runtime::EventId& event_id,
           const Runtime::LogState& state, const std::exception_ptr& exception,
           const Runtime::LogFormatter& formatter) override {
    inner_->Log(level, event_id, state, exception, formatter);
    if (state.message_template != "        FL Logs: {Message}") return;
    std::lock_guard lock(mutex_);
    line_times_.push_back(Clock::now());
    if (line_times_.size() % 1000 == 0) max_threads_ = std::max(max_threads_, ThreadCount());
  }
  std::unique_ptr<Runtime::IDisposable> BeginScope(const Runtime::LogState& state) override {
    return inner_->BeginScope(state);
  }

  std::vector<Clock::time_point> LineTimes() {
    std::lock_guard lock(mutex_);
    return line_times_;
  }
  std::size_t MaxThreads() {
    std::lock_guard lock(mutex_);
    return max_threads_;
  }

 private:
  std::shared_ptr<Runtime::ILogger> inner_;
  std::mutex mutex_;
  std::vector<Clock::time_point> line_times_;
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
                                       "exec /bin/sleep 2\n";
  fs::permissions(folder / "fendrel", fs::perms::owner_all);
  return folder;
}

}  // namespace

int main() {
  const fs::path folder = MakeFendrelFolder();
  auto buffer = std::make_shared<Setup::Logger::LogBuffer>();
  Setup::Logger::SetupLoggerFactory factory(buffer, std::make_shared<Setup::Args::InstallArgs>());
  auto logger = std::make_shared<TimingLogger>(
      factory.CreateLogger("Orbenit.Platform.Product.Setup.FendrelCommands"));
  auto session = std::make_shared<SlowSession>();
  Setup::InstallationProgress::WebSetupProgress progress(session,
                                                         factory.CreateLogger("WebSetupProgress"));
  Setup::FendrelCommands commands(logger);
  Runtime::CancellationTokenSource source;

  progress.Start(source.Token());
  auto step = progress.StartStep("Install product", "Components", 60, source.Token());
  const std::size_t threads_before = ThreadCount();
  commands.Fetch(folder, step, source.Token());
  const std::size_t threads_after = ThreadCount();
  const int sent_during_run = session->calls.load();

  const std::vector<Clock::time_point> times = logger->LineTimes();
  const double microseconds_per_line =
      times.size() < 2
          ? 0
          : std::chrono::duration<double, std::micro>(times.back() - times.front()).count() /
                static_cast<double>(times.size() - 1);
  const std::size_t max_threads = std::max(logger->MaxThreads(), threads_after);

  // Once the token fires the rest of the queue drains quickly: cancelled calls end at once.
  source.Cancel();
  const auto deadline = Clock::now() + 60s;
  while (session->calls.load() < kLines && Clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  const int reached = session->calls.load();
  fs::remove_all(folder);

  std::printf("lines logged:                    %zu of %d\n", times.size(), kLines);
  std::printf("line handling per line:          %.2f us (bound %.0f us; session call %lld ms)\n",
              microseconds_per_line, kMaxMicrosecondsPerLine,
              static_cast<long long>(kProgressCall.count()));
  std::printf("threads before / most during / after the command: %zu / %zu / %zu\n", threads_before,
              max_threads, threads_after);
  std::printf("reports sent while the tool ran: %d; reports that reached the session: %d of %d\n",
              sent_during_run, reached, kLines);

  const bool ok = static_cast<int>(times.size()) == kLines && reached == kLines &&
                  max_threads <= threads_before + kMaxAddedThreads &&
                  microseconds_per_line < kMaxMicrosecondsPerLine;
  std::printf("%s\n", ok ? "within bounds" : "OUT OF BOUNDS");
  return ok ? 0 : 1;
}
