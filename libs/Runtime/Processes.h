#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The running processes of the machine, read from /proc, and their termination.
namespace Runtime {

struct ProcessInfo {
  int id = 0;
  int parent_id = 0;
  // Clock ticks since boot at which the process started (field 22 of /proc/PID/stat).
  std::uint64_t start_time = 0;
  // The file name of the executable (without ".exe" where the platform has that suffix); the
  // kernel's short command name when the executable cannot be read.
  std::string name;
  // The full path of the main module, the executable image; empty when it cannot be read.
  std::string main_module_path;
};

// One snapshot of all running processes. Throws std::system_error when the list itself cannot
// be read; a process that ends while the snapshot is taken is left out.
std::vector<ProcessInfo> GetProcesses();

int CurrentProcessId();

// Kills the process alone (SIGKILL). A process that has already ended is no error. Throws
// std::invalid_argument for an id that is not a process's own (0 or negative, which would
// address process groups), std::system_error when the signal is refused.
void KillProcess(int process_id);

// Kills the process, then every process it started and, recursively, the processes those
// started (a child is one whose recorded parent is the process and that started after it).
// Refuses, with std::logic_error, a tree that holds the calling process. A process that has
// already ended is no error.
void KillProcessTree(int process_id);

// The same for a process of an earlier snapshot: nothing is killed when its id now belongs to
// a process that started at another time.
void KillProcessTree(const ProcessInfo& process);

}  // namespace Runtime
