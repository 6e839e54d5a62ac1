#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "ChildProcess.h"
#include "OtherUser.h"
#include "SetupConsts.h"
#include "TestFolder.h"

namespace Orbenit::Platform::Product::Setup {
namespace {

// The built program, run as the operating system runs it, in a folder of its own.
class ProgramProcessTest : public ::testing::Test {
 protected:
  // The argument list is a copy, so the program path can be put in front as the child's first
  // argument.
  int Run(std::vector<std::string> args) {
    args.insert(args.begin(), ORBENIT_SETUP_PROGRAM);
    TestSupport::ChildProcess program(args, folder_.Path());
    return program.Wait();
  }

  // The order of a directory listing is unspecified, so the result suits comparisons with no name
  // or a single one.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.Path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  TestSupport::TestFolder folder_;
};

TEST_F(ProgramProcessTest, InvalidCommandLineExitsWith255AndWritesNothing) {
  // Covers text, a number one above the 32-bit maximum, a fraction and a missing value.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-q", "abc"}, {"-q", "2147483648"}, {"-d", "-q", "4.5"}, {"-v", "-q"}}) {
    EXPECT_EQ(Run(args), 255) << ::testing::PrintToString(args);
  }
  EXPECT_TRUE(Files().empty());
}

TEST_F(ProgramProcessTest, HelpIsAnsweredWithTheHelpFileOnly) {
  // The -h stands where the value of -p would be, yet it still counts as a request for help.
  EXPECT_EQ(Run({"-p", "-h", "-d"}), 0);
  EXPECT_EQ(Files(), std::vector<std::string>{SetupConsts::HelpFileName()});
  std::string once = TestSupport::ReadFile(folder_ / SetupConsts::HelpFileName());
  EXPECT_EQ(once.rfind("Install orbenit products. Version: ", 0), 0u);

  EXPECT_EQ(Run({"/help"}), 0);
  // A second run appends, so the file holds the same text twice.
  EXPECT_EQ(TestSupport::ReadFile(folder_ / SetupConsts::HelpFileName()), once + once);
}

TEST_F(ProgramProcessTest, UnwritableHelpFileEndsTheRunInOrder) {
  // A folder at the file's name makes opening it for writing fail.
  std::filesystem::create_directory(folder_ / SetupConsts::HelpFileName());
  EXPECT_EQ(Run({"--help"}), 255);
}

TEST_F(ProgramProcessTest, HelpFileNameHoldingALinkOrAFifoEndsWith255) {
  const std::filesystem::path help_file = folder_ / SetupConsts::HelpFileName();
  TestSupport::WriteFile(folder_ / "target", "keep");
  std::filesystem::create_symlink(folder_ / "target", help_file);
  EXPECT_EQ(Run({"-h"}), 255);
  // The content is unchanged, so the program did not write through the link.
  EXPECT_EQ(TestSupport::ReadFile(folder_ / "target"), "keep");

  // No reader ever opens the FIFO: the program must not wait for one.
  std::filesystem::remove(help_file);
  ASSERT_EQ(::mkfifo(help_file.c_str(), 0600), 0);
  TestSupport::ChildProcess program({ORBENIT_SETUP_PROGRAM, "-h"}, folder_.Path());
  // Checked before Wait, so a program stuck on the FIFO fails here instead of blocking the test.
  ASSERT_TRUE(TestSupport::WaitUntilEnded(program.Id()));
  EXPECT_EQ(program.Wait(), 255);
}

// A user who may write the earlier log but not its folder: as root, another user in a folder of
// root's with mode 755; otherwise the test's own user in a folder that it made read-only.
TEST(ProgramLogFileTest, AFailedRunRewritesAnEarlierLogThatOnlyTheFileMayBeWritten) {
  namespace fs = std::filesystem;
  TestSupport::TestFolder folder;
  fs::permissions(folder.Path(), fs::perms(0755));
  const fs::path logs = folder / "logs";
  const fs::path log_file = logs / SetupConsts::LogFileName();
  TestSupport::WriteFile(log_file, "STALE LOG OF AN EARLIER RUN\r\n");
  fs::permissions(log_file, fs::perms(0666));
  fs::permissions(logs, fs::perms(::geteuid() == 0 ? 0755 : 0555));
  fs::create_directory(folder / "run");

  const int status =
      TestSupport::RunAsOtherUser({ORBENIT_FAILED_RUN_CALLER, logs.string()}, folder / "run");
  fs::permissions(logs, fs::perms(0755));

  EXPECT_EQ(status, 255);
  const std::string log = TestSupport::ReadFile(log_file);
  EXPECT_EQ(log.find("STALE"), std::string::npos) << log;
  EXPECT_NE(log.find(" INFO [Test] failed run\r\n"), std::string::npos) << log;
  EXPECT_EQ(fs::status(log_file).permissions(), fs::perms(0666));
}

}  // namespace
}  // namespace Orbenit::Platform::Product::Setup
