#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "OtherUser.h"
#include "PeakMemory.h"
#include "PowerShellLocator.h"
#include "RecordingLogger.h"
#include "Runtime/Errors.h"
#include "Runtime/HttpClient.h"
#include "SdkTestMachine.h"
#include "ToolInstaller.h"

namespace Orbenit::Platform::Product::Setup {
namespace {

using namespace std::chrono_literals;
using Runtime::LogLevel;
using TestSupport::SdkTestMachine;

// Cancels a source after a delay, from a thread of its own.
class DelayedCancel {
 public:
  // Holds the source by reference, so the source must outlive this object.
  DelayedCancel(Runtime::CancellationTokenSource& source, std::chrono::milliseconds delay)
      : thread_([&source, delay] {
          std::this_thread::sleep_for(delay);
          source.Cancel();
        }) {}
  // Joining makes the end of the enclosing block wait for the cancel, even if the call under test
  // returned earlier.
  ~DelayedCancel() { thread_.join(); }

 private:
  std::thread thread_;
};

// The id of the child that a stand-in records in "<program>.child", once it has; fails the test,
// without throwing, when none is recorded within two seconds.
int ChildOf(const std::string& program) {
  for (int i = 0; i < 200; ++i) {
    const std::vector<std::string> lines = SdkTestMachine::ReadLines(program + ".child");
    if (!lines.empty() && !lines[0].empty()) return std::stoi(lines[0]);
    std::this_thread::sleep_for(10ms);
  }
  ADD_FAILURE() << "no child recorded by " << program;
  return 0;
}

// Once the stand-in has started its child, cancels the source from a thread of its own and
// tells whether the child was gone within 200 ms: the runs look at the token once a second.
class CancelOnceStarted {
 public:
  CancelOnceStarted(Runtime::CancellationTokenSource& source, const std::string& program)
      : thread_([this, &source, program] {
          const int child = ChildOf(program);
          source.Cancel();
          killed_at_once_ = TestSupport::WaitUntilEnded(child, 200ms);
        }) {}
  CancelOnceStarted(const CancelOnceStarted&) = delete;
  CancelOnceStarted& operator=(const CancelOnceStarted&) = delete;
  ~CancelOnceStarted() { Join(); }

  bool KilledAtOnce() {
    Join();
    return killed_at_once_;
  }

 private:
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

  bool killed_at_once_ = false;
  std::thread thread_;
};

// Runs without elevation, and runs of the official installer, start their program elevated:
// directly when the test runs as root, through the stand-in pkexec for any other user.
class SdkRunnersTest : public ::testing::Test {
 protected:
  SdkRunnersTest()
      : installer_(std::make_shared<Runtime::HttpClientFactory>(loggers_),
                   loggers_->CreateLogger("Orbenit.Platform.Product.Setup.ToolInstaller")) {
    script_ = (machine_.Temp() / "Quillon" / "abcdefgh.ijk" / "dotnet-install.ps1").string();
    TestSupport::WriteFile(script_, "# script\n");
  }

  std::vector<std::string> Messages() const { return loggers_->Messages(); }

  std::string ExpectedArguments() const {
    return "-NoLogo -NoProfile -NonInteractive -ExecutionPolicy Bypass -File \"" + script_ +
           "\" -Version \"8.0.100\" -InstallDir \"" +
           (machine_.ProgramFiles() / "dotnet").string() + "\" -SkipNonVersionedFiles -NoPath";
  }
  // The same, as the arguments that PowerShell receives.
  std::vector<std::string> ExpectedArgumentList() const {
    return {"-NoLogo",
            "-NoProfile",
            "-NonInteractive",
            "-ExecutionPolicy",
            "Bypass",
            "-File",
            script_,
            "-Version",
            "8.0.100",
            "-InstallDir",
            (machine_.ProgramFiles() / "dotnet").string(),
            "-SkipNonVersionedFiles",
            "-NoPath"};
  }

  // The log file that the start line of a run without elevation names.
  std::filesystem::path LogFileOfTheRun() const {
    for (const std::string& message : Messages()) {
      if (message.rfind("Running PowerShell (runas, log to file): ", 0) != 0) continue;
      const std::size_t begin = message.rfind(" >> \"") + 5;
      return message.substr(begin, message.rfind("\" 2>&1") - begin);
    }
    ADD_FAILURE() << "no start line";
    return {};
  }

  SdkTestMachine machine_;
  const bool through_pkexec_ = machine_.PrepareElevatedStart();
  std::shared_ptr<TestSupport::RecordingLoggerFactory> loggers_ =
      std::make_shared<TestSupport::RecordingLoggerFactory>();
  ToolInstaller installer_;
  std::string script_;
};

TEST_F(SdkRunnersTest, ElevatedRunPassesTheArgumentTextAndLogsBothStreams) {
  const std::string pwsh = machine_.InstallFake("powershell", "pwsh").string();
  machine_.Environment().Set("FAKE_PWSH_STDOUT", "installed\r\n");
  machine_.Environment().Set("FAKE_PWSH_STDERR", "a warning");

  installer_.InstallSdkWithPowerShell(script_, "8.0.100", true, Runtime::CancellationToken());

  EXPECT_EQ(Messages(),
            (std::vector<std::string>{
                "Found PowerShell at: " + pwsh,
                "Running PowerShell (elevated, capture IO): " + pwsh + " " + ExpectedArguments(),
                "PowerShell output: installed\r\n",
                "PowerShell error output: a warning",
            }));
  EXPECT_EQ(loggers_->Entries().at(3).level, LogLevel::Warning);
  EXPECT_EQ(SdkTestMachine::ReadLines(pwsh + ".args"), ExpectedArgumentList());
}

TEST_F(SdkRunnersTest, ElevatedRunFailsOnANonZeroExitCode) {
  machine_.InstallFake("powershell", "powershell");
  struct Case {
    std::string exit_code;
    std::string error_output;
    std::string message;
  };
  // With no error output the message still ends in "Error: " and its blank; otherwise the text
  // follows unchanged, including its line end.
  for (const Case& c : std::vector<Case>{
           {"1", "", "PowerShell script failed with exit code 1. Error: "},
           {"3", "no network\n", "PowerShell script failed with exit code 3. Error: no network\n"},
       }) {
    machine_.Environment().Set("FAKE_PWSH_EXIT", c.exit_code);
    machine_.Environment().Set("FAKE_PWSH_STDERR", c.error_output);
    try {
      installer_.InstallSdkWithPowerShell(script_, "8.0.100", true, Runtime::CancellationToken());
      ADD_FAILURE() << "no error for exit code " << c.exit_code;
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), c.message);
    }
  }
}

TEST_F(SdkRunnersTest, ElevatedRunKillsTheTreeSoonAfterACancellation) {
  const std::string pwsh = machine_.InstallFake("powershell", "pwsh").string();
  machine_.Environment().Set("FAKE_PWSH_SLEEP", "30");
  machine_.Environment().Set("FAKE_PWSH_STDOUT", "partial output");
  Runtime::CancellationTokenSource source;

  const auto start = std::chrono::steady_clock::now();
  CancelOnceStarted cancel(source, pwsh);
  try {
    installer_.InstallSdkWithPowerShell(script_, "8.0.100", true, source.Token());
    ADD_FAILURE() << "no error";
  } catch (const Runtime::OperationCanceledError& error) {
    EXPECT_STREQ(error.what(), "SDK installation was cancelled");
  }
  EXPECT_TRUE(cancel.KilledAtOnce());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(SdkTestMachine::ProcessEnds(pwsh + ".child"));
  EXPECT_EQ(Messages().size(), 2u) << "the captured output is not logged";
}

TEST_F(SdkRunnersTest, NoPowerShellStartsAndLogsNothing) {
  // No fake is installed, so PATH leads to an empty folder. This overload takes no elevation flag,
  // and the search fails before anything is logged.
  EXPECT_THROW(
      installer_.InstallSdkWithPowerShell(script_, "8.0.100", Runtime::CancellationToken()),
      PowerShellExecutableNotFoundException);
  EXPECT_TRUE(Messages().empty());
}

// The logged command line carries the redirection of the script's output; no shell stands
// between pkexec and PowerShell, so the start carries it out and PowerShell, which refuses words
// its script does not declare, gets the script's arguments alone. Its two streams reach the log
// file in the order written, and the last 400 of the file's 450 lines are logged.
TEST_F(SdkRunnersTest, RunWithoutElevationAppendsBothStreamsToTheLogFileAndLogsItsTail) {
  const std::string pwsh = machine_.InstallFake("powershell", "pwsh").string();
  std::string output;
  for (int i = 1; i < 450; ++i) output += "line " + std::to_string(i) + "\n";
  machine_.Environment().Set("FAKE_PWSH_STDOUT", output);
  machine_.Environment().Set("FAKE_PWSH_STDERR", "line 450\n");
  std::string tail;
  for (int i = 51; i <= 450; ++i) tail += (i > 51 ? "\r\n" : "") + ("line " + std::to_string(i));

  installer_.InstallSdkWithPowerShell(script_, "8.0.100", false, Runtime::CancellationToken());

  const std::filesystem::path log_file = LogFileOfTheRun();
  EXPECT_EQ(log_file.filename(), "dotnet-install.log");
  EXPECT_EQ(log_file.parent_path().parent_path(), machine_.Temp() / "Quillon");
  EXPECT_EQ(log_file.parent_path().filename().string().size(), 12u);
  EXPECT_EQ(Messages(), (std::vector<std::string>{
                            "Found PowerShell at: " + pwsh,
                            "Running PowerShell (runas, log to file): " + pwsh + " " +
                                ExpectedArguments() + " >> \"" + log_file.string() + "\" 2>&1",
                            "dotnet-install log (tail):\r\n" + tail,
                        }));
  EXPECT_EQ(SdkTestMachine::ReadLines(pwsh + ".args"), ExpectedArgumentList());
  EXPECT_EQ(SdkTestMachine::ReadLines(pwsh + ".cwd").at(0),
            std::filesystem::path(script_).parent_path().string());
  EXPECT_EQ(SdkTestMachine::ReadLines(log_file).size(), 450u) << "the log stays";
  if (through_pkexec_) {
    std::vector<std::string> pkexec_args = ExpectedArgumentList();
    pkexec_args.insert(pkexec_args.begin(), {"--keep-cwd", pwsh});
    EXPECT_EQ(SdkTestMachine::ReadLines(machine_.Bin() / "pkexec.args"), pkexec_args);
  }
}

TEST_F(SdkRunnersTest, RunWithoutElevationLogsBesideAQuillonThatIsNotOurs) {
  const std::string pwsh = machine_.InstallFake("powershell", "pwsh").string();
  const std::filesystem::path quillon = machine_.Temp() / "Quillon";
  TestSupport::MakeNotPrivate(quillon);

  installer_.InstallSdkWithPowerShell(script_, "8.0.100", false, Runtime::CancellationToken());

  const std::filesystem::path used = LogFileOfTheRun().parent_path().parent_path();
  EXPECT_EQ(used.parent_path(), machine_.Temp());
  EXPECT_EQ(used.filename().string().rfind("Quillon-", 0), 0u) << used;
  ASSERT_GE(Messages().size(), 2u);
  EXPECT_EQ(Messages()[1], "The folder " + quillon.string() +
                               " is not private to this user; using " + used.string());
  EXPECT_EQ(loggers_->Entries()[1].level, LogLevel::Warning);
}

TEST_F(SdkRunnersTest, RunWithoutElevationIgnoresExitCodeAndMissingOrBlankLog) {
  machine_.InstallFake("powershell", "pwsh");
  // The second output consists of blanks and line ends, which must count as no log at all.
  for (const std::string output : {"", " \r\n\t\n"}) {
    // A fresh factory lets Messages() count this round alone. The fixture's installer still logs
    // to the first one, hence the local installer.
    loggers_ = std::make_shared<TestSupport::RecordingLoggerFactory>();
    ToolInstaller installer(std::make_shared<Runtime::HttpClientFactory>(loggers_),
                            loggers_->CreateLogger("ToolInstaller"));
    // The elevated run would throw for this exit code; here it goes unnoticed.
    machine_.Environment().Set("FAKE_PWSH_EXIT", "5");
    machine_.Environment().Set("FAKE_PWSH_STDOUT", output);

    installer.InstallSdkWithPowerShell(script_, "8.0.100", false, Runtime::CancellationToken());

    EXPECT_EQ(Messages().size(), 2u) << "nothing after the start line for '" << output << "'";
  }
}

TEST_F(SdkRunnersTest, RunWithoutElevationEndsAPauseEarlyOnCancellation) {
  const std::string pwsh = machine_.InstallFake("powershell", "pwsh").string();
  machine_.Environment().Set("FAKE_PWSH_SLEEP", "30");
  machine_.Environment().Set("FAKE_PWSH_STDOUT", "partial output");
  Runtime::CancellationTokenSource source;

  const auto start = std::chrono::steady_clock::now();
  {
    // The cancel falls about halfway through the pause of 500 ms, which leaves some 200 ms for
    // noticing it and killing the tree.
    DelayedCancel cancel(source, 250ms);
    try {
      installer_.InstallSdkWithPowerShell(script_, "8.0.100", false, source.Token());
      ADD_FAILURE() << "no error";
    } catch (const Runtime::OperationCanceledError& error) {
      EXPECT_STREQ(error.what(), "SDK installation was cancelled");
    }
  }
  // Well before the pause of 500 ms that the cancellation interrupted would have ended.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 450ms);
  EXPECT_TRUE(SdkTestMachine::ProcessEnds(pwsh + ".child"));
  EXPECT_EQ(Messages().size(), 2u) << "no log tail";
}

TEST_F(SdkRunnersTest, RunWithoutElevationTimesOutAndKillsTheTree) {
  const std::string pwsh = machine_.InstallFake("powershell", "pwsh").string();
  machine_.Environment().Set("FAKE_PWSH_SLEEP", "30");
  machine_.Environment().Set("FAKE_PWSH_STDOUT", "partial output");
  // Far below the fake's sleep of 30 seconds, so the limit is what ends the run, and it gives a
  // different error type from a cancellation.
  installer_.SetPowerShellTimeLimit(700ms);

  try {
    installer_.InstallSdkWithPowerShell(script_, "8.0.100", false, Runtime::CancellationToken());
    FAIL() << "no error";
  } catch (const Runtime::TimeoutError& error) {
    EXPECT_STREQ(error.what(), "PowerShell install timed out");
  }
  EXPECT_TRUE(SdkTestMachine::ProcessEnds(pwsh + ".child"));
  EXPECT_EQ(Messages().size(), 2u) << "no log tail";
}

// Adds a fake SDK installer that appends its runs to a file outside the folder it is started in.
class InstallerRunTest : public SdkRunnersTest {
 protected:
  InstallerRunTest() {
    // Assigned in the body because the copy needs folder_ to be initialised; InstallFake also
    // creates that folder.
    installer_path_ =
        SdkTestMachine::InstallFake("sdk-installer", folder_, "NetSdkSetup8.0.100.exe");
    machine_.Environment().Set("FAKE_INSTALLER_RUNS", runs_.string());
  }

  std::filesystem::path folder_ = machine_.Temp() / "OrbenitTmp";
  std::filesystem::path runs_ = machine_.Root() / "installer-runs";
  std::filesystem::path installer_path_;
};

TEST_F(InstallerRunTest, RunsQuietlyInTheGivenFolder) {
  ToolInstaller::InstallSdkWithInstaller("/repair", installer_path_.string(), folder_.string(),
                                         Runtime::CancellationToken());
  // The fake writes its working folder and then its arguments, so one line proves both, and that
  // there was a single run.
  EXPECT_EQ(SdkTestMachine::ReadLines(runs_),
            std::vector<std::string>{folder_.string() + ": /repair /quiet /norestart"});
  EXPECT_TRUE(Messages().empty());
}

TEST_F(InstallerRunTest, ACancellationKillsTheTreeAndEndsNormally) {
  machine_.Environment().Set("FAKE_INSTALLER_SLEEP", "30");
  Runtime::CancellationTokenSource source;
  const auto start = std::chrono::steady_clock::now();
  CancelOnceStarted cancel(source, runs_.string());
  ToolInstaller::InstallSdkWithInstaller("/install", installer_path_.string(), folder_.string(),
                                         source.Token());
  EXPECT_TRUE(cancel.KilledAtOnce());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(SdkTestMachine::ProcessEnds(runs_.string() + ".child"));
}

struct TailCase {
  std::string name;
  // Texts with zero bytes are built with an explicit length, since a plain literal would end at
  // the first zero.
  std::string bytes;
  int max_lines;
  std::string tail;
};

TEST(TailFileTest, KeepsTheLastLinesJoinedWithCrLf) {
  std::string thousand;
  std::string last_four_hundred;
  for (int i = 1; i <= 1000; ++i) {
    thousand += "line " + std::to_string(i) + "\n";
    if (i > 600) last_four_hundred += (i > 601 ? "\r\n" : "") + ("line " + std::to_string(i));
  }
  // "every line end" holds the six lines a, b, c, d, an empty one and e, of which the last four
  // stay. The UTF-32 mark FF FE 00 00 begins with the UTF-16 mark FF FE, so the longer one must be
  // tried first. Its first unit is 0x110000, one past the last code point, and becomes U+FFFD, as
  // does each lone surrogate. "fen" stands in a literal of its own because f and e would otherwise
  // extend the hex escape.
  const std::vector<TailCase> cases = {
      {"thousand lines", thousand, 400, last_four_hundred},
      {"fewer lines", "a\nb", 400, "a\r\nb"},
      {"empty", "", 400, ""},
      {"every line end", "a\rb\nc\r\nd\r\n\r\ne", 4, "c\r\nd\r\n\r\ne"},
      {"utf-8 mark",
       "\xEF\xBB\xBFpr\xC3\xBC"
       "fen\n",
       5,
       "pr\xC3\xBC"
       "fen"},
      {"utf-16 little endian", std::string("\xFF\xFEo\0k\0\n\0\xAC\x20", 10), 5,
       "ok\r\n\xE2\x82\xAC"},
      {"utf-16 big endian", std::string("\xFE\xFF\0o\xD8\x3D\xDE\x00", 8), 5, "o\xF0\x9F\x98\x80"},
      {"unpaired utf-16 surrogates", std::string("\xFF\xFE\x00\xD8x\0\x00\xDC", 8), 5,
       "\xEF\xBF\xBDx\xEF\xBF\xBD"},
      {"utf-32 beyond the last code point", std::string("\xFF\xFE\0\0\0\0\x11\0y\0\0\0", 12), 5,
       "\xEF\xBF\xBDy"},
  };
  TestSupport::TestFolder folder;
  for (const TailCase& c : cases) {
    const std::filesystem::path path = folder / "log.txt";
    TestSupport::WriteFile(path, c.bytes);
    EXPECT_EQ(ToolInstaller::TailFile(path.string(), c.max_lines), c.tail) << c.name;
  }
}

// A log of a long run: the tail comes from a file far larger than the lines it keeps, read in
// pieces rather than whole.
TEST(TailFileTest, KeepsOnlyTheLastLinesOfALargeFile) {
  TestSupport::TestFolder folder;
  const std::filesystem::path path = folder / "dotnet-install.log";
  // A line has 54 bytes once its number has six digits, which gives about 32 million bytes in
  // total, just above the 30 MiB asserted below.
  constexpr int kLines = 600000;
  auto line = [](int i) {
    return "line " + std::to_string(i) + " " + std::string(40, 'a' + i % 26);
  };
  std::string expected;
  {
    // The inner block closes the stream, so everything is on disk before the size is taken.
    std::ofstream file(path, std::ios::binary);
    for (int i = 1; i <= kLines; ++i) file << line(i) << "\r\n";
  }
  ASSERT_GT(std::filesystem::file_size(path), 30u * 1024 * 1024);
  for (int i = kLines - 399; i <= kLines; ++i) {
    expected += (expected.empty() ? "" : "\r\n") + line(i);
  }

  // Measured in a child process, so memory used earlier by this test does not hide the growth. The
  // result is empty if the comparison fails.
  const std::optional<std::int64_t> growth = TestSupport::PeakMemoryGrowthInChild(
      [&] { return ToolInstaller::TailFile(path.string(), 400) == expected; });
  ASSERT_TRUE(growth) << "not the last 400 lines";
#ifndef __SANITIZE_ADDRESS__
  // AddressSanitizer keeps freed memory in quarantine, so each line read would count there.
  EXPECT_LT(*growth, 8 * 1024 * 1024);
#endif
}

// A code unit, a surrogate pair or a CR LF pair can be cut by wherever reading the file in pieces
// stops; the paddings shift the text across every such place.
TEST(TailFileTest, KeepsUtf16TextWholeAcrossTheWholeFile) {
  // U+1F600 as the surrogates D83D and DE00, low byte first.
  const std::string grinning_utf16("\x3D\xD8\x00\xDE", 4);
  const std::string line_utf16 = grinning_utf16 + grinning_utf16 + grinning_utf16;
  const std::string crlf_utf16("\r\0\n\0", 4);
  constexpr int kLines = 10000;
  TestSupport::TestFolder folder;
  // A line takes 16 bytes: three characters of 4 and a line end of 4. Each padding character adds
  // 2, so paddings 0 to 7 put a fixed cut at each code unit of a line in turn.
  for (int padding = 0; padding < 8; ++padding) {
    std::string bytes = "\xFF\xFE";
    std::string expected;
    for (int p = 0; p < padding; ++p) {
      bytes += std::string("x\0", 2);
      expected += "x";
    }
    for (int i = 0; i < kLines; ++i) {
      bytes += line_utf16 + crlf_utf16;
      // As many lines are asked for as were written, so none is dropped, and the last line end
      // adds no empty line.
      expected += std::string(i > 0 ? "\r\n" : "") + "\U0001F600\U0001F600\U0001F600";
    }
    const std::filesystem::path path = folder / "log.txt";
    TestSupport::WriteFile(path, bytes);
    // Compared whole, so that a failure does not print both texts.
    EXPECT_TRUE(ToolInstaller::TailFile(path.string(), kLines) == expected)
        << "padding " << padding;
  }
}

TEST(TailFileTest, LetsAMissingFileFail) {
  TestSupport::TestFolder folder;
  // The type of the error is left open; a caller whose log may be absent has to handle it.
  EXPECT_ANY_THROW(ToolInstaller::TailFile((folder / "missing.log").string(), 400));
}

}  // namespace
}  // namespace Orbenit::Platform::Product::Setup
