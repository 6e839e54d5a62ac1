/*
 * Drives OpenUrl and StartElevated against shell scripts that take the place of the system's own
 * programs. A test writes a script named xdg-open or pkexec into its own folder and puts that
 * folder first on PATH before the call, because the program is looked up by name. The script
 * leaves what it was given in a file beside itself, and the test reads that file back once it is
 * there.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "OtherUser.h"
#include "Runtime/Shell.h"
#include "TestFolder.h"

namespace Runtime {
namespace {

using namespace std::chrono_literals;

// Only the owner gets rights, the execute bit among them, without which the script could not be
// started by its path.
void WriteScript(const std::filesystem::path& path, const std::string& body) {
  TestSupport::WriteFile(path, "#!/bin/sh\n" + body);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// A file that cannot be opened gives an empty list, so a comparison with the expected lines fails
// instead of throwing.
std::vector<std::string> ReadLines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

// Polls at most 500 times with 10 ms between, about five seconds, since the script may still be at
// work when the call under test has returned.
std::string WaitForFile(const std::filesystem::path& path) {
  for (int i = 0; i < 500 && !std::filesystem::exists(path); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  // The shell creates the output file when it sets up the redirection, before the text is in it,
  // so the first sight of the file is too early to read.
  std::this_thread::sleep_for(20ms);
  return TestSupport::ReadFile(path);
}

TEST(ShellTest, OpenUrlHandsTheAddressToTheOpenerAsOneArgument) {
  TestSupport::TestFolder folder;
  TestSupport::ScopedEnvironment environment;
  // The script writes its argument count and first argument. A leading "1|" shows that no shell
  // split the address at its space, ampersand or quotes.
  WriteScript(folder / "xdg-open", "printf '%s|%s' \"$#\" \"$1\" > \"$0.out\"\n");
  environment.Set("PATH", folder.Path().string() + ":/bin:/usr/bin");
  OpenUrl("https://setup.example/?token=a b&c=\"d\"");
  EXPECT_EQ(WaitForFile(folder / "xdg-open.out"), "1|https://setup.example/?token=a b&c=\"d\"");
}

TEST(ShellTest, OpenUrlWithoutAnOpenerFails) {
  TestSupport::TestFolder folder;
  TestSupport::ScopedEnvironment environment;
  // The system folders are left out here, so that an xdg-open installed on the machine is not
  // found.
  environment.Set("PATH", folder.Path().string());
  EXPECT_THROW(OpenUrl("https://setup.example/"), std::runtime_error);
}

TEST(ShellTest, OpenUrlFailsWhenTheOpenerEndsWithAnError) {
  TestSupport::TestFolder folder;
  TestSupport::ScopedEnvironment environment;
  environment.Set("PATH", folder.Path().string() + ":/bin:/usr/bin");
  // Two different codes make sure that the message carries the real one and not a fixed text.
  for (int exit_code : {3, 4}) {
    WriteScript(folder / "xdg-open", "exit " + std::to_string(exit_code) + "\n");
    try {
      OpenUrl("https://setup.example/?token=secret");
      ADD_FAILURE() << exit_code;
    } catch (const std::runtime_error& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find("exit code " + std::to_string(exit_code)), std::string::npos)
          << message;
      // The query of an address may carry a token, so the error text must not repeat it.
      EXPECT_EQ(message.find("secret"), std::string::npos) << message;
    }
  }
}

TEST(ShellTest, OpenUrlTakesAnOpenerStillRunningAfterTheWaitAsStarted) {
  TestSupport::TestFolder folder;
  TestSupport::ScopedEnvironment environment;
  environment.Set("PATH", folder.Path().string() + ":/bin:/usr/bin");
  // The exec keeps the process id that "$$" wrote, so the id in the file is that of the sleep
  // itself and the kill below ends it.
  WriteScript(folder / "xdg-open", "echo $$ > \"$0.pid\"\nexec sleep 30\n");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_NO_THROW(OpenUrl("https://setup.example/", 200ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  const int opener = std::stoi(WaitForFile(folder / "xdg-open.pid"));
  // Signal 0 delivers nothing and only tells whether the process exists.
  EXPECT_EQ(::kill(opener, 0), 0);
  ::kill(opener, SIGKILL);
}

// pkexec, when the test's user is not root, hands the program over without its working folder
// unless told to keep it; its stand-in behaves the same way.
void InstallPkexec(const std::filesystem::path& folder) {
  std::filesystem::copy_file(std::filesystem::path(ORBENIT_FAKES_DIR) / "pkexec",
                             folder / "pkexec");
  std::filesystem::permissions(folder / "pkexec", std::filesystem::perms::owner_all);
}

TEST(ShellTest, StartElevatedRunsTheProgramWithItsArgumentsInTheWorkingFolder) {
  TestSupport::TestFolder folder;
  TestSupport::ScopedEnvironment environment;
  std::filesystem::create_directories(folder / "work");
  InstallPkexec(folder.Path());
  // printf repeats its format for each argument, which puts the working folder on the first line
  // and every argument on a line of its own.
  WriteScript(folder / "tool",
              "printf '%s\\n' \"$(pwd)\" \"$@\" > \"$(dirname \"$0\")/tool.out\"\n");
  environment.Set("PATH", folder.Path().string() + ":/bin:/usr/bin");
  const std::string tool = (folder / "tool").string();
  const std::string work = (folder / "work").string();
  const std::vector<std::string> tool_run = {work, "/install", "a b"};

  auto process = StartElevated(tool, "/install \"a b\"", folder / "work");
  // The output is complete only after the exit, so nothing is read before it.
  ASSERT_TRUE(process->WaitForExit(10s));
  EXPECT_EQ(ReadLines(folder / "tool.out"), tool_run);
  EXPECT_EQ(std::filesystem::exists(folder / "pkexec.args"), !IsProcessElevated());
  EXPECT_EQ(IsProcessElevated(), ::geteuid() == 0);

  // The same start by a user other than root goes through pkexec.
  std::filesystem::remove(folder / "tool.out");
  // The helper waits for the tool and passes on its exit code, so 0 also means that the files read
  // below are finished.
  ASSERT_EQ(TestSupport::RunAsOtherUser(
                {ORBENIT_START_ELEVATED_CALLER, tool, "/install \"a b\"", work}, folder.Path()),
            0);
  EXPECT_EQ(ReadLines(folder / "pkexec.args"),
            (std::vector<std::string>{"--keep-cwd", tool, "/install", "a b"}));
  EXPECT_EQ(ReadLines(folder / "pkexec.cwd"), std::vector<std::string>{work});
  EXPECT_EQ(ReadLines(folder / "tool.out"), tool_run);
}

}  // namespace
}  // namespace Runtime
