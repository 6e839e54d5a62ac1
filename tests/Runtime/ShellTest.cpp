#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "Runtime/Shell.h"
#include "TestFolder.h"

namespace Runtime {
namespace {

using namespace std::chrono_literals;

void WriteScript(const std::filesystem::path& path, const std::string& body) {
  TestSupport::WriteFile(path, "#!/bin/sh\n" + body);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

std::string WaitForFile(const std::filesystem::path& path) {
  for (int i = 0; i < 500 && !std::filesystem::exists(path); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(20ms);
  return TestSupport::ReadFile(path);
}

TEST(ShellTest, OpenUrlHandsTheAddressToTheOpenerAsOneArgument) {
  TestSupport::TestFolder folder;
  TestSupport::ScopedEnvironment environment;
  WriteScript(folder / "xdg-open", "printf '%s|%s' \"$#\" \"$1\" > \"$0.out\"\n");
  environment.Set("PATH", folder.Path().string() + ":/bin:/usr/bin");
  OpenUrl("https://setup.example/?token=a b&c=\"d\"");
  EXPECT_EQ(WaitForFile(folder / "xdg-open.out"), "1|https://setup.example/?token=a b&c=\"d\"");
}

TEST(ShellTest, OpenUrlWithoutAnOpenerFails) {
  TestSupport::TestFolder folder;
  TestSupport::ScopedEnvironment environment;
  environment.Set("PATH", folder.Path().string());
  EXPECT_THROW(OpenUrl("https://setup.example/"), std::runtime_error);
}

TEST(ShellTest, OpenUrlFailsWhenTheOpenerEndsWithAnError) {
  TestSupport::TestFolder folder;
  TestSupport::ScopedEnvironment environment;
  environment.Set("PATH", folder.Path().string() + ":/bin:/usr/bin");
  for (int exit_code : {3, 4}) {
    WriteScript(folder / "xdg-open", "exit " + std::to_string(exit_code) + "\n");
    try {
      OpenUrl("https://setup.example/?token=secret");
      ADD_FAILURE() << exit_code;
    } catch (const std::runtime_error& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find("exit code " + std::to_string(exit_code)), std::string::npos)
          << message;
      EXPECT_EQ(message.find("secret"), std::string::npos) << message;
    }
  }
}

TEST(ShellTest, OpenUrlTakesAnOpenerStillRunningAfterTheWaitAsStarted) {
  TestSupport::TestFolder folder;
  TestSupport::ScopedEnvironment environment;
  environment.Set("PATH", folder.Path().string() + ":/bin:/usr/bin");
  WriteScript(folder / "xdg-open", "echo $$ > \"$0.pid\"\nexec sleep 30\n");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_NO_THROW(OpenUrl("https://setup.example/", 200ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  const int opener = std::stoi(WaitForFile(folder / "xdg-open.pid"));
  EXPECT_EQ(::kill(opener, 0), 0);
  ::kill(opener, SIGKILL);
}

TEST(ShellTest, StartElevatedRunsTheProgramWithItsArguments) {
  TestSupport::TestFolder folder;
  TestSupport::ScopedEnvironment environment;
  std::filesystem::create_directories(folder / "work");
  // Without elevation the start goes through pkexec, which a stand-in on PATH records.
  WriteScript(folder / "pkexec", "printf '[%s]' \"$@\" > \"$(dirname \"$0\")/run.out\"\n");
  WriteScript(folder / "tool", "printf '[%s]' \"$(pwd)\" \"$@\" > \"$(dirname \"$0\")/run.out\"\n");
  environment.Set("PATH", folder.Path().string() + ":/bin:/usr/bin");
  auto process = StartElevated((folder / "tool").string(), "/install \"a b\"", folder / "work");
  ASSERT_TRUE(process->WaitForExit(10s));
  const std::string tool = (folder / "tool").string();
  EXPECT_EQ(TestSupport::ReadFile(folder / "run.out"),
            IsProcessElevated() ? "[" + (folder / "work").string() + "][/install][a b]"
                                : "[" + tool + "][/install][a b]");
  EXPECT_EQ(IsProcessElevated(), ::geteuid() == 0);
}

}  // namespace
}  // namespace Runtime
