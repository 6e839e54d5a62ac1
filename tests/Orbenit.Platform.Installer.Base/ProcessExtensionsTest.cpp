#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "ChildProcess.h"
#include "Orbenit.Platform.Installer.Base/ProcessExtensions.h"
#include "Orbenit.Platform.Installer.Base/SetupUtils.h"
#include "TestFolder.h"

namespace Orbenit::Platform::Installer::Base {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFendrel = "Orbenit.Platform.Deployment.Fendrel";

// A user whose local application-data folder lies in a test folder. Programs are copies of the
// shell, so each runs under the name and from the path a test gives it.
class ProcessExtensionsTest : public ::testing::Test {
 protected:
  ProcessExtensionsTest() {
    environment_.Set("HOME", folder_.Path().string());
    environment_.Set("XDG_DATA_HOME", (folder_ / "data").string());
    root_ = SetupUtils::GetOrbenRoot();
  }

  // A product program that has started a child; both keep running until killed.
  struct Program {
    std::unique_ptr<TestSupport::ChildProcess> process;
    int child = 0;
  };

  fs::path CopyShell(const fs::path& path) {
    fs::create_directories(path.parent_path());
    fs::copy_file(fs::canonical("/bin/sh"), path);
    return path;
  }

  Program StartWithChild(const fs::path& path) {
    Program program;
    program.process = std::make_unique<TestSupport::ChildProcess>(
        std::vector<std::string>{CopyShell(path).string(), "-c", "sleep 30 & echo $!; wait"});
    std::optional<std::string> child = program.process->ReadLine();
    if (child) program.child = std::stoi(*child);
    return program;
  }

  TestSupport::TestFolder folder_;
  TestSupport::ScopedEnvironment environment_;
  fs::path root_;
};

TEST_F(ProcessExtensionsTest, KillsProductProgramsBelowTheRootWithTheirChildren) {
  std::string upper_root_name = root_.filename().string();
  std::transform(upper_root_name.begin(), upper_root_name.end(), upper_root_name.begin(),
                 [](unsigned char c) { return std::toupper(c); });

  struct Case {
    fs::path path;
    bool killed;
  };
  const Case cases[] = {
      {root_ / "TJ5" / "Fendrel" / "1.0" / kFendrel, true},
      {root_ / "Orben", true},
      // The path test ignores case and asks for a textual prefix only.
      {root_.parent_path() / upper_root_name / kFendrel, true},
      {fs::path(root_.string() + "Dev") / kFendrel, true},
      {folder_ / "Downloads" / kFendrel, false},
      {root_ / "TJ5" / "orbenit.platform.deployment.fendrel", false},
      {root_ / "TJ5" / "XOrbenit", false},
  };
  std::vector<Program> programs;
  for (const Case& test_case : cases) {
    programs.push_back(StartWithChild(test_case.path));
    ASSERT_GT(programs.back().child, 0) << test_case.path;
  }

  ProcessExtensions::KillRunningProcess();

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    if (!cases[i].killed) continue;
    EXPECT_TRUE(TestSupport::WaitUntilEnded(programs[i].process->Id())) << cases[i].path;
    EXPECT_TRUE(TestSupport::WaitUntilEnded(programs[i].child)) << cases[i].path;
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    if (cases[i].killed) continue;
    EXPECT_FALSE(TestSupport::HasEnded(programs[i].process->Id())) << cases[i].path;
    EXPECT_FALSE(TestSupport::HasEnded(programs[i].child)) << cases[i].path;
  }
}

TEST_F(ProcessExtensionsTest, RootIsComparedAsTheKernelReportsTheProgramsPath) {
  fs::create_directories(folder_ / "real-home");
  fs::create_directory_symlink(folder_ / "real-home", folder_ / "home-link");
  fs::create_directories(folder_ / "real-data");
  fs::create_directory_symlink(folder_ / "real-data", folder_ / "data-link");
  struct Case {
    const char* name;
    std::string home;
    std::optional<std::string> data_home;
    // Where the program runs from, without any link on the way.
    fs::path root;
  };
  const Case cases[] = {
      {"home through a link", (folder_ / "home-link").string(), std::nullopt,
       folder_ / "real-home" / ".local" / "share" / "Orbenit"},
      {"data home through a link", folder_.Path().string(), (folder_ / "data-link").string(),
       folder_ / "real-data" / "Orbenit"},
      {"relative data home", (folder_ / "real-home").string(), "real-data",
       folder_ / "real-home" / ".local" / "share" / "Orbenit"},
      {"doubled separators", folder_.Path().string(), folder_.Path().string() + "//real-data//",
       folder_ / "real-data" / "Orbenit"},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    environment_.Set("HOME", test_case.home);
    if (test_case.data_home) {
      environment_.Set("XDG_DATA_HOME", *test_case.data_home);
    } else {
      environment_.Unset("XDG_DATA_HOME");
    }
    fs::remove_all(test_case.root);
    Program program = StartWithChild(test_case.root / "TJ5" / "Fendrel" / "1.0" / kFendrel);
    ASSERT_GT(program.child, 0);

    ProcessExtensions::KillRunningProcess();

    EXPECT_TRUE(TestSupport::WaitUntilEnded(program.process->Id()));
    EXPECT_TRUE(TestSupport::WaitUntilEnded(program.child));
  }
}

TEST_F(ProcessExtensionsTest, ProductProgramThatStartedTheCallerKeepsRunning) {
  const fs::path path = CopyShell(root_ / "TJ5" / "Fendrel" / "1.0" / kFendrel);
  TestSupport::ChildProcess product({path.string(), "-c",
                                     "\"$0\"; echo \"exited $?\"; sleep 30 & wait",
                                     ORBENIT_KILL_RUNNING_PROCESS_CALLER});
  EXPECT_EQ(product.ReadLine(), "exited 0");
  EXPECT_FALSE(TestSupport::HasEnded(product.Id()));
}

TEST_F(ProcessExtensionsTest, NothingToStopIsNoError) {
  EXPECT_NO_THROW(ProcessExtensions::KillRunningProcess());
}

}  // namespace
}  // namespace Orbenit::Platform::Installer::Base
