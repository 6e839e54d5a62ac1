#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "ProcessState.h"
#include "Runtime/Process.h"
#include "TestFolder.h"

namespace Runtime {
namespace {

using namespace std::chrono_literals;

// Collects the lines a reader hands over and lets a test wait for the stream's end.
class LineRecorder {
 public:
  Process::LineHandler Handler() {
    return [this](const std::optional<std::string>& line) {
      std::lock_guard lock(mutex_);
      if (line) {
        lines_.push_back(*line);
      } else {
        ended_ = true;
      }
      changed_.notify_all();
    };
  }

  std::vector<std::string> WaitForLines(std::size_t count) {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, 10s, [&] { return lines_.size() >= count || ended_; }));
    return lines_;
  }

  std::vector<std::string> WaitForEnd() {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, 10s, [this] { return ended_; }));
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool ended_ = false;
};

ProcessStartInfo Shell(const std::string& script) {
  ProcessStartInfo info;
  info.file_name = "/bin/sh";
  info.argument_list = {"-c", script};
  info.redirect_standard_output = true;
  info.redirect_standard_error = true;
  return info;
}

TEST(ProcessTest, DeliversLinesOfBothStreamsAndTheirEnd) {
  LineRecorder output;
  LineRecorder error;
  auto process = Process::Start(Shell(R"(printf 'a\r\nb\rc\n\nd'; printf 'e1\ne2\n' >&2)"),
                                output.Handler(), error.Handler());
  EXPECT_EQ(output.WaitForEnd(), (std::vector<std::string>{"a", "b", "c", "", "d"}));
  EXPECT_EQ(error.WaitForEnd(), (std::vector<std::string>{"e1", "e2"}));
  EXPECT_TRUE(process->WaitForExit(10s));
  EXPECT_EQ(process->ExitCode(), 0);
}

TEST(ProcessTest, LinesReachTheirHandlerAsUtf8AndWholeStreamsAsTheyAre) {
  const std::string script = R"(printf '\377\303\251\342\202\n\357\277\275\n')";
  LineRecorder output;
  auto process = Process::Start(Shell(script), output.Handler());
  EXPECT_EQ(output.WaitForEnd(), (std::vector<std::string>{"\uFFFD\u00E9\uFFFD", "\uFFFD"}));
  EXPECT_EQ(Process::Start(Shell(script))->ReadStandardOutputToEnd(),
            "\xFF\xC3\xA9\xE2\x82\n\xEF\xBF\xBD\n");
}

TEST(ProcessTest, StandardInputIsTheNullDeviceUnlessInherited) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int saved = ::dup(STDIN_FILENO);
  ::dup2(fds[0], STDIN_FILENO);
  const std::string given = "from the installer\n";
  ASSERT_EQ(::write(fds[1], given.data(), given.size()), static_cast<ssize_t>(given.size()));
  ::close(fds[1]);
  ProcessStartInfo info = Shell("read line; printf '[%s]' \"$line\"");
  const std::string null_device = Process::Start(info)->ReadStandardOutputToEnd();
  info.standard_input = ProcessStartInfo::StandardInput::kInherited;
  const std::string inherited = Process::Start(info)->ReadStandardOutputToEnd();
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  ::close(fds[0]);
  EXPECT_EQ(null_device, "[]");
  EXPECT_EQ(inherited, "[from the installer]");
}

TEST(ProcessTest, ReadsWholeStreams) {
  auto process = Process::Start(Shell(R"(printf 'x\r\ny'; printf err >&2)"));
  EXPECT_EQ(process->ReadStandardOutputToEnd(), "x\r\ny");
  EXPECT_EQ(process->ReadStandardErrorToEnd(), "err");
}

TEST(ProcessTest, ADiscardedErrorStreamIsDrainedWithoutAHandler) {
  // The lines on standard error all come before standard output: the child gets to its last
  // words only once the installer has read them.
  ProcessStartInfo info = Shell("yes | head -c 16777216 >&2; printf 'after %s' \"$?\"");
  info.redirect_standard_error = false;
  info.discard_standard_error = true;
  std::atomic<bool> handled = false;
  auto process =
      Process::Start(info, nullptr, [&](const std::optional<std::string>&) { handled = true; });
  EXPECT_EQ(process->ReadStandardOutputToEnd(), "after 0");
  EXPECT_TRUE(process->WaitForExit(10s));
  EXPECT_THROW(process->ReadStandardErrorToEnd(), std::logic_error);
  process.reset();
  EXPECT_FALSE(handled);
}

TEST(ProcessTest, AppendsBothStreamsToAFileThatItOpensForTheChild) {
  TestSupport::TestFolder folder;
  const std::filesystem::path log = folder / "out.log";
  TestSupport::WriteFile(log, "earlier\n");
  ProcessStartInfo info = Shell("echo out; echo err >&2; echo out again");
  info.redirect_standard_output = false;
  info.redirect_standard_error = false;
  info.append_output_to = log;
  ASSERT_TRUE(Process::Start(info)->WaitForExit(10s));
  EXPECT_EQ(TestSupport::ReadFile(log), "earlier\nout\nerr\nout again\n");

  // Only a regular file is taken, and the start never waits for the reader of a FIFO.
  std::filesystem::create_symlink(log, folder / "link.log");
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  for (const char* name : {"link.log", "fifo"}) {
    info.append_output_to = folder / name;
    EXPECT_THROW(Process::Start(info), std::system_error) << name;
  }
  EXPECT_EQ(TestSupport::ReadFile(log), "earlier\nout\nerr\nout again\n");
}

TEST(ProcessTest, ExitCodeIsTheStatusByteReadAsSigned) {
  const std::vector<std::pair<std::string, std::int32_t>> cases = {
      {"exit 0", 0},    {"exit 1", 1},    {"exit 127", 127},
      {"exit 251", -5}, {"exit 255", -1}, {"kill -9 $$", 128 + SIGKILL}};
  for (const auto& [script, code] : cases) {
    auto process = Process::Start(Shell(script));
    ASSERT_TRUE(process->WaitForExit(10s)) << script;
    EXPECT_TRUE(process->HasExited());
    EXPECT_EQ(process->ExitCode(), code) << script;
  }
}

TEST(ProcessTest, ExitCodeOfARunningProcessIsAnError) {
  auto process = Process::Start(Shell("sleep 30"));
  EXPECT_FALSE(process->HasExited());
  EXPECT_THROW(process->ExitCode(), std::logic_error);
  process->Kill();
}

TEST(ProcessTest, ArgumentsAreSplitFromOneCommandLine) {
  TestSupport::TestFolder folder;
  TestSupport::WriteFile(folder / "args",
                         "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n");
  std::filesystem::permissions(folder / "args", std::filesystem::perms::owner_all);
  ProcessStartInfo info;
  info.file_name = (folder / "args").string();
  info.arguments = R"(a "b c" "" d\"e)";
  info.argument_list = {"f g"};
  info.redirect_standard_output = true;
  auto process = Process::Start(info);
  EXPECT_EQ(process->ReadStandardOutputToEnd(), "[a]\n[b c]\n[]\n[d\"e]\n[f g]\n");
}

TEST(ProcessTest, BareNameIsSearchedOnPathAndRunsInTheWorkingFolder) {
  TestSupport::TestFolder folder;
  TestSupport::ScopedEnvironment environment;
  TestSupport::WriteFile(folder / "bin" / "where", "#!/bin/sh\npwd\n");
  TestSupport::WriteFile(folder / "other" / "where", "not executable");
  std::filesystem::permissions(folder / "bin" / "where", std::filesystem::perms::owner_all);
  std::filesystem::create_directories(folder / "work");
  environment.Set("PATH", (folder / "other").string() + "::" + (folder / "bin").string() + ":/bin");

  ProcessStartInfo info;
  info.file_name = "where";
  info.working_directory = folder / "work";
  info.redirect_standard_output = true;
  EXPECT_EQ(Process::Start(info)->ReadStandardOutputToEnd(), (folder / "work").string() + "\n");
}

TEST(ProcessTest, StartFailuresCarryTheSystemError) {
  TestSupport::TestFolder folder;
  TestSupport::WriteFile(folder / "plain", "not a program");
  std::filesystem::create_directories(folder / "work");
  struct Case {
    std::string file_name;
    std::filesystem::path working_directory;
    std::errc error;
  };
  const std::vector<Case> cases = {
      {"no-such-program-on-path", {}, std::errc::no_such_file_or_directory},
      {(folder / "missing").string(), {}, std::errc::no_such_file_or_directory},
      {(folder / "plain").string(), {}, std::errc::permission_denied},
      {(folder / "work").string(), {}, std::errc::permission_denied},
      {"/bin/sh", folder / "missing", std::errc::no_such_file_or_directory},
  };
  for (const Case& c : cases) {
    ProcessStartInfo info;
    info.file_name = c.file_name;
    info.arguments = "secret-argument";
    info.working_directory = c.working_directory;
    try {
      Process::Start(info);
      ADD_FAILURE() << c.file_name << " started";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), std::make_error_code(c.error)) << c.file_name;
      EXPECT_NE(std::string(e.what()).find(c.file_name), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
    }
  }
}

// The id of the first line's process; the test's own kill ends it in any case.
int FirstLineAsProcessId(LineRecorder& recorder) {
  std::vector<std::string> lines = recorder.WaitForLines(1);
  return lines.empty() ? 0 : std::stoi(lines.front());
}

TEST(ProcessTest, KillAloneLeavesChildrenRunningAndTreeKillTakesThem) {
  for (bool tree : {false, true}) {
    LineRecorder output;
    auto process = Process::Start(Shell("sleep 30 & echo $!; wait"), output.Handler());
    int child = FirstLineAsProcessId(output);
    ASSERT_GT(child, 0);
    process->Kill(tree);
    ASSERT_TRUE(process->WaitForExit(10s));
    EXPECT_EQ(process->ExitCode(), 128 + SIGKILL);
    EXPECT_NO_THROW(process->Kill(tree));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(TestSupport::HasEnded(child), tree) << (tree ? "tree" : "alone");
    ::kill(child, SIGKILL);
  }
}

TEST(ProcessTest, ReleaseDoesNotWaitForAStreamThatAGrandchildHoldsOpen) {
  LineRecorder output;
  auto process = Process::Start(Shell("sleep 30 & echo $!"), output.Handler());
  int grandchild = FirstLineAsProcessId(output);
  ASSERT_TRUE(process->WaitForExit(10s));
  const auto before = std::chrono::steady_clock::now();
  process.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);
  EXPECT_FALSE(TestSupport::HasEnded(grandchild));
  ::kill(grandchild, SIGKILL);
}

TEST(ProcessTest, NoDescriptorLeaksIntoTheChild) {
  auto first = Process::Start(Shell("sleep 30"));
  auto second = Process::Start(Shell("ls /proc/$$/fd"));
  EXPECT_EQ(second->ReadStandardOutputToEnd(), "0\n1\n2\n");
  first->Kill();
}

}  // namespace
}  // namespace Runtime
