#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "ChildProcess.h"
#include "FendrelCommands.h"
#include "ProcessState.h"
#include "RecordingLogger.h"
#include "Runtime/Errors.h"
#include "TestFolder.h"

namespace Orbenit::Platform::Product::Setup {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Runtime::LogLevel;
using TestSupport::HasEnded;
using TestSupport::LogEntry;
using TestSupport::RecordingLogger;
using TestSupport::WaitUntilEnded;

using StepReport = std::pair<int, int>;

// Records the reports of a step, sent and skipped; each report fails afterwards, as a cancelled
// session call would, which must not disturb the run.
class RecordingStep : public InstallationProgress::IStepProcess {
 public:
  void Report(std::int32_t current_value, std::int32_t max_value,
              const Runtime::CancellationToken&) override {
    {
      std::lock_guard lock(mutex_);
      sent_.emplace_back(current_value, max_value);
    }
    changed_.notify_all();
    throw Runtime::TaskCanceledError();
  }
  void Skip(std::int32_t current_value, std::int32_t max_value) override {
    std::lock_guard lock(mutex_);
    skipped_.emplace_back(current_value, max_value);
  }

  std::vector<StepReport> Sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  // The reports sent, once there are `count` of them or five seconds have passed.
  std::vector<StepReport> WaitForReports(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 5s, [&] { return sent_.size() >= count; });
    return sent_;
  }
  std::vector<StepReport> Skipped() {
    std::lock_guard lock(mutex_);
    return skipped_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<StepReport> sent_;
  std::vector<StepReport> skipped_;
};

// A step whose every report takes as long as a slow service's call; records the reports sent and
// skipped, and the most reports under way at once.
class SlowStep : public RecordingStep {
 public:
  explicit SlowStep(std::chrono::milliseconds call) : call_(call) {}

  void Report(std::int32_t current_value, std::int32_t max_value,
              const Runtime::CancellationToken& token) override {
    const int under_way = ++under_way_;
    int most = most_under_way_.load();
    while (under_way > most && !most_under_way_.compare_exchange_weak(most, under_way)) {
    }
    std::this_thread::sleep_for(call_);
    --under_way_;
    RecordingStep::Report(current_value, max_value, token);
  }

  int MostUnderWay() const { return most_under_way_.load(); }

 private:
  const std::chrono::milliseconds call_;
  std::atomic<int> under_way_{0};
  std::atomic<int> most_under_way_{0};
};

// Cancels a source when a test runs far longer than it should, so that a command that would
// retry forever ends and the test fails instead of hanging.
class Watchdog {
 public:
  Watchdog(Runtime::CancellationTokenSource& source, std::chrono::milliseconds limit)
      : thread_([this, &source, limit] {
          std::unique_lock lock(mutex_);
          if (!changed_.wait_for(lock, limit, [&] { return done_; })) source.Cancel();
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  std::thread thread_;
};

std::size_t ThreadCount() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                    std::filesystem::directory_iterator()));
}

std::int64_t MonotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A Fendrel version folder that holds the stand-in tool in a subfolder, named by fendrel.json
// with the separator the tool's own files use.
class FendrelCommandsTest : public ::testing::Test {
 protected:
  FendrelCommandsTest() {
    std::filesystem::create_directories(version_folder_ / "bin");
    std::filesystem::copy_file(ORBENIT_FAKE_FENDREL, tool_);
    TestSupport::WriteFile(version_folder_ / "fendrel.json", R"({"run": "bin\\Fendrel"})");
  }

  void Plan(const json& runs) {
    TestSupport::WriteFile(version_folder_ / "bin" / "fake-fendrel-plan.json",
                           json{{"runs", runs}}.dump());
  }

  std::vector<json> Runs() {
    std::vector<json> runs;
    std::ifstream file(version_folder_ / "bin" / "fake-fendrel-record.jsonl");
    for (std::string line; std::getline(file, line);) runs.push_back(json::parse(line));
    return runs;
  }

  std::string AllLogText() {
    std::string text;
    for (const LogEntry& entry : logger_->Entries()) text += entry.message + entry.exception + "\n";
    return text;
  }

  TestSupport::TestFolder folder_;
  std::filesystem::path version_folder_ = folder_ / "TJ5" / "Fendrel" / "1.2.3";
  std::string tool_ = (version_folder_ / "bin" / "Fendrel").string();
  std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
  FendrelCommands commands_{logger_};
  Runtime::CancellationTokenSource source_;
};

TEST(FendrelProgressTest, ProgressLines) {
  using Report = std::optional<std::pair<std::int32_t, std::int32_t>>;
  const std::vector<std::pair<std::string, Report>> cases = {
      {"Progress: 3/10", std::make_pair(3, 10)},
      {"Step 2. Progress: 45/120", std::make_pair(45, 120)},
      {"Progress:  7 / 9", std::make_pair(7, 9)},
      {"Progress: 45/120 files", std::nullopt},
      {"Progress: 1/2/3", std::nullopt},
      {"Progress: 5/", std::nullopt},
      {"Progress: 5", std::nullopt},
      {"Progress:5/7", std::nullopt},
      {"progress: 5/7", std::nullopt},
      {"Progress: 99999999999/100", std::nullopt},
      {"Progress: +2/-0", std::make_pair(2, 0)},
      {"Progress: \t-2147483648/2147483647\t", std::make_pair(-2147483648, 2147483647)},
      {"Progress: 2147483648/1", std::nullopt},
      {"Progress: + 2/3", std::nullopt},
      {"Progress: 0x1/3", std::nullopt},
      {"Progress: 1.5/3", std::nullopt},
      {"Progress: /3", std::nullopt},
  };
  for (const auto& [line, report] : cases) {
    EXPECT_EQ(FendrelCommands::ParseProgress(line), report) << line;
  }
  auto groups = FendrelCommands::ProgressRegex.Match("x Progress: 1/2/3");
  ASSERT_TRUE(groups);
  EXPECT_EQ((*groups)["current"], "1/2");
  EXPECT_EQ((*groups)["max"], "3");
}

TEST(FendrelExecutableTest, FendrelJsonNamesTheExecutable) {
  TestSupport::TestFolder folder;
  const std::string folder_text = folder.Path().string();
  const std::string fallback = folder_text + "/Orbenit.Platform.Deployment.Fendrel";
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"null", fallback},
      {"{}", fallback},
      {R"({"run": null})", fallback},
      {R"({"Run": "other"})", fallback},
      {"\xEF\xBB\xBF"
       R"({"run": "tool", "other": [1]})",
       folder_text + "/tool"},
      {R"({"run": "sub\\dir/../tool"})", folder_text + "/sub/tool"},
      {R"({"run": ""})", folder_text + "/"},
      {R"({"run": "/opt/fendrel/tool"})", "/opt/fendrel/tool"},
      {R"({"run": 5})", std::nullopt},
      {R"(["run"])", std::nullopt},
      {R"("tool")", std::nullopt},
      {R"({"run": "tool",})", std::nullopt},
      {"// comment\n{}", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [content, path] : cases) {
    TestSupport::WriteFile(folder / "fendrel.json", content);
    if (path) {
      EXPECT_EQ(FendrelCommands::GetExecuteCommand(folder.Path()), *path) << content;
    } else {
      EXPECT_THROW(FendrelCommands::GetExecuteCommand(folder.Path()), std::exception) << content;
    }
  }
  std::filesystem::remove(folder / "fendrel.json");
  EXPECT_THROW(FendrelCommands::GetExecuteCommand(folder.Path()), std::exception);
}

TEST_F(FendrelCommandsTest, CommandsPassTheirArgumentsAndLogTheToolsLines) {
  // The pauses keep each run alive until its lines have arrived.
  Plan(
      {{{"stdout", "Progress: 5/7\n"}, {"sleep_ms", 200}},
       {{"stdout", "Progress: 3/10\r\n\n   \nwith {braces}\rProgress: 45/120 files\nProgress: 1/2"},
        {"stderr", "Progress: 4/5\n \n"},
        {"sleep_ms", 200}},
       json::object()});
  auto step = std::make_shared<RecordingStep>();
  commands_.SetConfig(-7, "", "", "", true, version_folder_, source_.Token());
  commands_.Fetch(version_folder_, step, source_.Token());
  EXPECT_TRUE(commands_.Apply(version_folder_, step, source_.Token())) << "it ended by itself";

  std::vector<json> runs = Runs();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0]["argv"], json({"set-config", "-q", "-7", "-b", "", "-r", "", "-v", "", "-u",
                                   "false", "-p", "True"}));
  EXPECT_EQ(runs[1]["argv"], json({"fetch", "--setup"}));
  EXPECT_EQ(runs[2]["argv"], json({"apply"}));
  EXPECT_EQ(runs[0]["cwd"], version_folder_.string());
  // Reports go out one at a time, the newest only, so the first may have been skipped.
  ASSERT_FALSE(step->Sent().empty());
  EXPECT_EQ(step->Sent().back(), StepReport(1, 2));
  EXPECT_EQ(step->Sent().size() + step->Skipped().size(), 2u);

  EXPECT_EQ(logger_->Messages(LogLevel::Information),
            (std::vector<std::string>{
                "Execute Fendrel command: set-config -q -7 -b \"\" -r \"\" -v \"\" -u false -p "
                "True. Exec path: " +
                    tool_,
                "        FL Logs: Progress: 5/7",
                "Execute Fendrel command: fetch --setup. Exec path: " + tool_,
                "        FL Logs: Progress: 3/10",
                "        FL Logs: with {braces}",
                "        FL Logs: Progress: 45/120 files",
                "        FL Logs: Progress: 1/2",
                "Execute Fendrel command: " + tool_ + " apply",
            }));
  EXPECT_EQ(logger_->Messages(LogLevel::Error),
            (std::vector<std::string>{"        FL error Logs: Progress: 4/5"}));
}

TEST_F(FendrelCommandsTest, TheTokenReachesOnlyTheToolsCommandLine) {
  commands_.Authorize(version_folder_, "s3cr3t-t0ken", "John Smith", source_.Token());
  std::vector<json> runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["argv"],
            json({"authorize-v2", "--token", "s3cr3t-t0ken", "-u", "John", "Smith", "-f", "true"}));
  EXPECT_EQ(logger_->Messages(LogLevel::Information),
            (std::vector<std::string>{"Execute Fendrel command: authorize-v2 --token \"{token}\" "
                                      "-u John Smith -f true. Exec path: " +
                                      tool_}));
}

TEST_F(FendrelCommandsTest, SetConfigValuesReachTheToolEachAsOneArgumentInTheirPlace) {
  struct Case {
    std::string branch;
    std::string product_version;
    std::string version;
    std::string logged;  // the argument string in the log; empty: not compared
  };
  const std::vector<Case> cases = {
      // Ordinary values are written between plain quotes, as they stand.
      {"release/2.1", "7.1.0.5", "beta one",
       R"(set-config -q 42 -b "release/2.1" -r "7.1.0.5" -v "beta one" -u false -p True)"},
      {R"(C:\dir\file)", "", "x",
       R"(set-config -q 42 -b "C:\dir\file" -r "" -v "x" -u false -p True)"},
      // Quotes and backslashes that would end the value early or swallow its closing quote.
      {R"(main" -u true --inject "x)", R"(a\"b)", R"(tail\)", ""},
      {R"(\\")", R"(""")", R"(\\)", ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    commands_.SetConfig(42, c.version, c.branch, c.product_version, true, version_folder_,
                        source_.Token());
    std::vector<json> runs = Runs();
    ASSERT_EQ(runs.size(), i + 1);
    EXPECT_EQ(runs.back()["argv"],
              json({"set-config", "-q", "42", "-b", c.branch, "-r", c.product_version, "-v",
                    c.version, "-u", "false", "-p", "True"}))
        << c.branch;
    if (!c.logged.empty()) {
      EXPECT_EQ(logger_->Messages(LogLevel::Information).back(),
                "Execute Fendrel command: " + c.logged + ". Exec path: " + tool_);
    }
  }
}

TEST_F(FendrelCommandsTest, ATokenWithQuotesAndBackslashesStaysOneArgument) {
  // A quote, a backslash before a quote, backslashes elsewhere, a blank and a backslash at the
  // end, which would otherwise take the closing quote for its own.
  const std::string token = R"(a"b\"c\\d e\)";
  commands_.Authorize(version_folder_, token, "user", source_.Token());
  std::vector<json> runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["argv"], json({"authorize-v2", "--token", token, "-u", "user", "-f", "true"}));
  EXPECT_EQ(AllLogText().find("a\"b"), std::string::npos);
}

TEST_F(FendrelCommandsTest, TheToolInheritsTheInstallersStandardInput) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int saved = ::dup(STDIN_FILENO);
  ::dup2(fds[0], STDIN_FILENO);
  const std::string ours = std::filesystem::read_symlink("/proc/self/fd/0").string();
  commands_.SetConfig(1, "", "", "", false, version_folder_, source_.Token());
  ::dup2(saved, STDIN_FILENO);
  for (int fd : {saved, fds[0], fds[1]}) ::close(fd);

  std::vector<json> runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["stdin"], ours);
}

TEST_F(FendrelCommandsTest, OutputThatIsNoValidUtf8IsLoggedWithReplacementCharacters) {
  // A stray byte, an overlong form, a sequence cut by the line end, then valid text.
  Plan({{{"stdout_bytes",
          {'a', 0xFF, 'b', '\n', 0xC0, 0xAF, '\n', 'c', 0xE2, 0x82, '\r', 0xC3, 0xA9, 0xE2, 0x82,
           0xAC, '\n'}},
         {"sleep_ms", 200}}});
  commands_.Fetch(version_folder_, nullptr, source_.Token());
  EXPECT_EQ(logger_->Messages(LogLevel::Information),
            (std::vector<std::string>{
                "Execute Fendrel command: fetch --setup. Exec path: " + tool_,
                "        FL Logs: a\uFFFDb",
                "        FL Logs: \uFFFD\uFFFD",
                "        FL Logs: c\uFFFD",
                "        FL Logs: \u00E9\u20AC",
            }));
}

TEST_F(FendrelCommandsTest, ProgressLinesSendTheNewestValueOneAtATimeAndEndWithTheLast) {
  // Far more lines than a slow session could take one by one. Its reports take so long that the
  // run ends (its exit seen at the poll a second after the start) while the newest value is
  // still on its way.
  constexpr int kLines = 2000;
  std::string lines;
  for (int i = 1; i <= kLines; ++i) {
    lines += "Progress: " + std::to_string(i) + "/" + std::to_string(kLines) + "\n";
  }
  Plan({{{"stdout", lines}, {"sleep_ms", 200}}});
  std::vector<std::chrono::steady_clock::time_point> line_times;
  logger_->OnEntry([&line_times](const LogEntry& entry) {
    if (entry.message_template == "        FL Logs: {Message}")
      line_times.push_back(std::chrono::steady_clock::now());
  });
  const std::size_t threads_before = ThreadCount();
  auto step = std::make_shared<SlowStep>(700ms);

  commands_.Fetch(version_folder_, step, source_.Token());

  EXPECT_LE(ThreadCount(), threads_before + 4);
  ASSERT_EQ(line_times.size(), static_cast<std::size_t>(kLines));
  // Had the reader waited for the reports, the lines would have taken far longer.
  EXPECT_LT(line_times.back() - line_times.front(), 1s);
  EXPECT_EQ(step->MostUnderWay(), 1);
  // When the command returns, the last line's value has been sent; every line was either sent
  // or skipped, in the order of the lines.
  const std::vector<StepReport> sent = step->Sent();
  const std::vector<StepReport> skipped = step->Skipped();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), StepReport(kLines, kLines));
  EXPECT_LT(sent.size(), static_cast<std::size_t>(kLines) / 10);
  EXPECT_TRUE(std::is_sorted(sent.begin(), sent.end()));
  EXPECT_TRUE(std::is_sorted(skipped.begin(), skipped.end()));
  std::vector<StepReport> every = sent;
  every.insert(every.end(), skipped.begin(), skipped.end());
  std::sort(every.begin(), every.end());
  std::vector<StepReport> expected;
  for (int i = 1; i <= kLines; ++i) expected.emplace_back(i, kLines);
  EXPECT_EQ(every, expected);
}

TEST_F(FendrelCommandsTest, FourFailedStartsFailTheCommandWithoutShowingTheToken) {
  TestSupport::WriteFile(version_folder_ / "fendrel.json", R"({"run": "missing"})");
  const std::string missing = (version_folder_ / "missing").string();
  const auto before = std::chrono::steady_clock::now();
  try {
    commands_.Authorize(version_folder_, "s3cr3t-t0ken", "", source_.Token());
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Fendrel command failed: " + missing +
                                         " authorize-v2 --token \"{token}\" -u  -f true");
  }
  EXPECT_GE(std::chrono::steady_clock::now() - before, 3900ms) << "a pause after every attempt";
  std::vector<LogEntry> errors;
  for (const LogEntry& entry : logger_->Entries()) {
    if (entry.level == LogLevel::Error) errors.push_back(entry);
  }
  ASSERT_EQ(errors.size(), 4u);
  for (const LogEntry& error : errors) {
    EXPECT_EQ(error.message, "Fendrel command failed: " + missing);
    EXPECT_NE(error.exception.find("Unable to start Fendrel " + missing +
                                   " authorize-v2 --token \"{token}\""),
              std::string::npos)
        << error.exception;
    EXPECT_NE(error.exception.find("No such file or directory"), std::string::npos);
  }
  EXPECT_EQ(AllLogText().find("s3cr3t"), std::string::npos);
}

TEST_F(FendrelCommandsTest, FourRunsThatExitWithOneFailTheCommandAfterAPauseEach) {
  // Each run lives a little, so that the runner's first test finds it running even on a busy
  // machine and sees its end at the next poll.
  Plan({{{"exit", 1}, {"sleep_ms", 500}}});
  Watchdog watchdog(source_, 20s);
  const std::int64_t started = MonotonicMilliseconds();
  try {
    (void)commands_.Apply(version_folder_, nullptr, source_.Token());
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Fendrel command failed: " + tool_ + " apply");
  }
  const std::int64_t ended = MonotonicMilliseconds();
  std::vector<json> runs = Runs();
  ASSERT_EQ(runs.size(), 4u);
  // Each run is seen to end at the poll a second after its start; a pause of a second follows,
  // also after the fourth.
  for (std::size_t i = 1; i < runs.size(); ++i) {
    EXPECT_GE(
        runs[i]["started_ms"].get<std::int64_t>() - runs[i - 1]["started_ms"].get<std::int64_t>(),
        1800);
  }
  EXPECT_GE(ended - runs[3]["started_ms"].get<std::int64_t>(), 1800) << "a pause after the last";
  EXPECT_GE(ended - started, 7500);
  EXPECT_LT(ended - started, 11000);
  EXPECT_EQ(logger_->Messages(),
            (std::vector<std::string>{"Execute Fendrel command: " + tool_ + " apply"}));
}

TEST_F(FendrelCommandsTest, AToolExitStatusThatReadsAsTheCancelledCodeIsAFailedAttempt) {
  // Status 156 is -100 read as a signed byte; only a run stopped on the token may count as
  // cancelled.
  Plan({{{"exit", -100}}, {{"exit", 0}}});
  commands_.SetConfig(1, "", "", "", false, version_folder_, source_.Token());
  EXPECT_EQ(Runs().size(), 2u);
  EXPECT_TRUE(logger_->Messages(LogLevel::Error).empty());
}

TEST_F(FendrelCommandsTest, OtherUserExitCodeEndsTheRetriesWithItsMessage) {
  // Each run lives a little, so that the runner's first test finds it running and the next one
  // comes a second later.
  const json failed = {{"exit", 1}, {"sleep_ms", 300}};
  Plan({failed, failed, {{"exit", -5}, {"sleep_ms", 300}}, json::object()});
  try {
    commands_.Fetch(version_folder_, nullptr, source_.Token());
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "The product is already installed for another user. To use it with a different user "
              "account, first uninstall the product and its profiles");
  }
  const std::int64_t ended = MonotonicMilliseconds();
  std::vector<json> runs = Runs();
  ASSERT_EQ(runs.size(), 3u);
  // A pause of a second follows each failed run, none the -5.
  for (std::size_t i = 1; i < runs.size(); ++i) {
    EXPECT_GE(
        runs[i]["started_ms"].get<std::int64_t>() - runs[i - 1]["started_ms"].get<std::int64_t>(),
        1300);
  }
  EXPECT_LT(ended - runs[2]["started_ms"].get<std::int64_t>(), 1700) << "a pause after -5";
  EXPECT_TRUE(logger_->Messages(LogLevel::Error).empty());
}

TEST_F(FendrelCommandsTest, CancellationDuringARunKillsTheToolAloneAndSucceeds) {
  Plan({{{"child", true}, {"stdout", "started\n"}, {"block", true}}});
  logger_->OnEntry([this](const LogEntry& entry) {
    if (entry.message == "        FL Logs: started") source_.Cancel();
  });
  auto step = std::make_shared<RecordingStep>();
  commands_.Fetch(version_folder_, step, source_.Token());

  std::vector<json> runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(logger_->Messages(LogLevel::Information).back(), "Process killed");
  const int tool = runs[0]["pid"].get<int>();
  const int child =
      std::stoi(TestSupport::ReadFile(version_folder_ / "bin" / "fake-fendrel-child.pid"));
  EXPECT_TRUE(WaitUntilEnded(tool, 3s)) << "the tool was left running";
  EXPECT_FALSE(HasEnded(child)) << "the tool's child was killed with it";
  ::kill(child, SIGKILL);
  if (!HasEnded(tool)) ::kill(tool, SIGKILL);
}

TEST_F(FendrelCommandsTest, ATokenCancelledBeforeTheRunStillStartsAndKillsTheTool) {
  Plan({{{"block", true}}});
  source_.Cancel();
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(commands_.Apply(version_folder_, nullptr, source_.Token())) << "stopped";
  EXPECT_LT(std::chrono::steady_clock::now() - before, 900ms);
  EXPECT_EQ(logger_->Messages(LogLevel::Information).back(), "Process killed");
}

TEST_F(FendrelCommandsTest, CancellationAfterTheExitWinsOverTheExitCode) {
  // The tool ends soon after its line, while the runner sleeps; the next test sees both the exit
  // and the token. The command counts as done either way, but only a run that ended with 0 did
  // its work: "apply" tells the two apart.
  for (const auto& [exit_code, ended_by_itself] : {std::pair(3, false), std::pair(0, true)}) {
    SCOPED_TRACE(exit_code);
    std::filesystem::remove(version_folder_ / "bin" / "fake-fendrel-record.jsonl");
    Runtime::CancellationTokenSource source;
    Plan({{{"stdout", "started\n"}, {"sleep_ms", 100}, {"exit", exit_code}}});
    logger_->OnEntry([&source](const LogEntry& entry) {
      if (entry.message == "        FL Logs: started") source.Cancel();
    });
    bool ended = !ended_by_itself;
    EXPECT_NO_THROW(ended = commands_.Apply(version_folder_, nullptr, source.Token()));
    logger_->OnEntry(nullptr);
    EXPECT_EQ(ended, ended_by_itself);
    EXPECT_EQ(Runs().size(), 1u);
    EXPECT_EQ(logger_->Messages(LogLevel::Information).back(), "Process killed");
    EXPECT_TRUE(logger_->Messages(LogLevel::Error).empty());
  }
}

TEST_F(FendrelCommandsTest, CancellationDuringAPauseEndsTheCommandCancelled) {
  TestSupport::WriteFile(version_folder_ / "fendrel.json", R"({"run": "missing"})");
  logger_->OnEntry([this](const LogEntry& entry) {
    if (entry.level == LogLevel::Error) source_.Cancel();
  });
  EXPECT_THROW(commands_.Fetch(version_folder_, nullptr, source_.Token()),
               Runtime::TaskCanceledError);
  EXPECT_EQ(logger_->Messages(LogLevel::Error).size(), 1u);
}

}  // namespace
}  // namespace Orbenit::Platform::Product::Setup
