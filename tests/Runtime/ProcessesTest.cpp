#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "ChildProcess.h"
#include "Runtime/Processes.h"
#include "TestFolder.h"

namespace Runtime {
namespace {

std::optional<ProcessInfo> Find(int id) {
  for (const ProcessInfo& process : GetProcesses()) {
    if (process.id == id) return process;
  }
  return std::nullopt;
}

// The child as soon as it runs its own program (right after the fork it still runs ours).
std::optional<ProcessInfo> FindOnceStarted(int id, const std::filesystem::path& program) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::optional<ProcessInfo> process = Find(id);
    if (process && process->main_module_path == program.string()) return process;
    usleep(5000);
  }
  return std::nullopt;
}

TEST(ProcessesTest, SnapshotHoldsThisProcess) {
  std::optional<ProcessInfo> self = Find(CurrentProcessId());
  ASSERT_TRUE(self.has_value());
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(self->main_module_path, executable.string());
  EXPECT_EQ(self->name, executable.filename().string());
  EXPECT_EQ(self->parent_id, static_cast<int>(getppid()));
  EXPECT_GT(self->start_time, 0u);
}

TEST(ProcessesTest, NameWithBlanksAndParenthesesAndARemovedExecutable) {
  TestSupport::TestFolder folder;
  const std::filesystem::path program = folder / "we) ird (x";
  std::filesystem::copy_file(std::filesystem::canonical("/bin/sleep"), program);
  TestSupport::ChildProcess child({program.string(), "30"});

  std::optional<ProcessInfo> started = FindOnceStarted(child.Id(), program);
  ASSERT_TRUE(started.has_value());
  EXPECT_EQ(started->name, "we) ird (x");
  EXPECT_EQ(started->parent_id, CurrentProcessId());
  EXPECT_GE(started->start_time, Find(CurrentProcessId())->start_time);

  std::filesystem::remove(program);
  std::optional<ProcessInfo> removed = Find(child.Id());
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->main_module_path, program.string());
  EXPECT_EQ(removed->name, "we) ird (x");
}

TEST(ProcessesTest, KillProcessTreeKillsTheProcessAndWhatItStarted) {
  TestSupport::ChildProcess shell({"/bin/sh", "-c", "sleep 30 & echo $!; wait"});
  std::optional<std::string> child_line = shell.ReadLine();
  ASSERT_TRUE(child_line.has_value());
  const int child = std::stoi(*child_line);

  KillProcessTree(shell.Id());
  EXPECT_TRUE(TestSupport::WaitUntilEnded(shell.Id()));
  EXPECT_TRUE(TestSupport::WaitUntilEnded(child));
}

// The processes of the group that still run (zombies left out).
int RunningInGroup(int group) {
  int running = 0;
  for (const ProcessInfo& process : GetProcesses()) {
    std::ifstream stat_file("/proc/" + std::to_string(process.id) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) continue;
    std::istringstream fields(stat.substr(name_end + 1));
    char state = 0;
    int parent = 0;
    int process_group = 0;
    if (fields >> state >> parent >> process_group && process_group == group && state != 'Z') {
      ++running;
    }
  }
  return running;
}

// A parent that starts children all the time: none may start between the look at the tree and
// the kill and so slip out of it.
TEST(ProcessesTest, KillProcessTreeLeavesNoChildOfABusyParent) {
  TestSupport::ChildProcess shell(
      {"/bin/sh", "-c",
       "echo started; i=0; while [ $i -lt 1000 ]; do sleep 30 & i=$((i+1)); done"});
  ASSERT_TRUE(shell.ReadLine().has_value());
  usleep(30000);

  KillProcessTree(shell.Id());
  EXPECT_EQ(shell.Wait(), 128 + SIGKILL);
  // The shell's children stay in its process group wherever they are handed.
  int running = RunningInGroup(shell.Id());
  for (int i = 0; i < 100 && running > 0; ++i) {
    usleep(10000);
    running = RunningInGroup(shell.Id());
  }
  EXPECT_EQ(running, 0);
  ::kill(-shell.Id(), SIGKILL);
}

TEST(ProcessesTest, KillProcessTreeLeavesAReusedIdAlone) {
  TestSupport::ChildProcess shell({"/bin/sh", "-c", "echo started; exec sleep 30"});
  ASSERT_TRUE(shell.ReadLine().has_value());
  std::optional<ProcessInfo> earlier = Find(shell.Id());
  ASSERT_TRUE(earlier.has_value());
  earlier->start_time += 1;
  KillProcessTree(*earlier);
  usleep(50000);
  EXPECT_FALSE(TestSupport::HasEnded(shell.Id()));
}

TEST(ProcessesTest, TreeHoldingTheCallerIsRefused) {
  EXPECT_THROW(KillProcessTree(CurrentProcessId()), std::logic_error);
  EXPECT_FALSE(TestSupport::HasEnded(CurrentProcessId()));
}

TEST(ProcessesTest, EndedProcessIsNoErrorAndGroupIdsAreRejected) {
  // pid_max itself is never a process id.
  std::ifstream pid_max_file("/proc/sys/kernel/pid_max");
  int pid_max = 0;
  pid_max_file >> pid_max;
  ASSERT_GT(pid_max, 0);
  EXPECT_NO_THROW(KillProcess(pid_max));
  EXPECT_NO_THROW(KillProcessTree(pid_max));
  EXPECT_THROW(KillProcess(0), std::invalid_argument);
  EXPECT_THROW(KillProcess(-1), std::invalid_argument);
  EXPECT_THROW(KillProcessTree(-1), std::invalid_argument);
}

}  // namespace
}  // namespace Runtime
