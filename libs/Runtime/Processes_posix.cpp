#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "Runtime/Environment.h"
#include "Runtime/Processes.h"

namespace Runtime {
namespace {

// What the kernel appends to the link of an executable whose file has been removed or replaced.
constexpr std::string_view kDeletedSuffix = " (deleted)";

struct FileDescriptor {
  explicit FileDescriptor(int descriptor) : fd(descriptor) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd >= 0) close(fd);
  }
  int fd;
};

struct DirectoryCloser {
  void operator()(DIR* directory) const { closedir(directory); }
};

std::optional<int> ParseProcessId(std::string_view text) {
  int id = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (error != std::errc() || end != text.data() + text.size() || id <= 0) return std::nullopt;
  return id;
}

std::string ProcFile(int id, const char* file) {
  return "/proc/" + std::to_string(id) + "/" + file;
}

std::optional<std::string> ReadLink(const std::string& path) {
  std::string target(256, '\0');
  for (;;) {
    ssize_t length = readlink(path.c_str(), target.data(), target.size());
    if (length < 0) return std::nullopt;
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// The whole text of a file below /proc; nothing when it cannot be read, which is what a process
// that ends meanwhile looks like (reads then fail with ESRCH).
std::optional<std::string> ReadProcFile(const std::string& path) {
  FileDescriptor file{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return std::nullopt;
  std::string text;
  char chunk[1024];
  for (;;) {
    ssize_t count = read(file.fd, chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::nullopt;
    if (count == 0) return text;
    text.append(chunk, static_cast<std::size_t>(count));
  }
}

// Fills the parent, the start time and the kernel's command name from /proc/PID/stat. The
// command name stands in parentheses and may itself hold blanks and parentheses, so the fields
// after it are found from the last ")".
bool ReadStat(ProcessInfo& process) {
  std::optional<std::string> contents = ReadProcFile(ProcFile(process.id, "stat"));
  if (!contents) return false;
  const std::string& text = *contents;
  std::size_t name_begin = text.find('(');
  std::size_t name_end = text.rfind(')');
  if (name_begin == std::string::npos || name_end == std::string::npos || name_end < name_begin) {
    return false;
  }
  process.name = text.substr(name_begin + 1, name_end - name_begin - 1);

  // Fields from the third on: state, ppid (4th), ..., starttime (22nd).
  std::vector<std::string_view> fields;
  std::string_view rest(text);
  rest.remove_prefix(name_end + 1);
  while (!rest.empty() && fields.size() < 20) {
    std::size_t begin = rest.find_first_not_of(' ');
    if (begin == std::string_view::npos) break;
    rest.remove_prefix(begin);
    std::size_t end = rest.find(' ');
    fields.push_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  if (fields.size() < 20) return false;
  std::string_view parent = fields[1];
  std::string_view start = fields[19];
  return std::from_chars(parent.data(), parent.data() + parent.size(), process.parent_id).ec ==
             std::errc() &&
         std::from_chars(start.data(), start.data() + start.size(), process.start_time).ec ==
             std::errc();
}

void ReadExecutable(ProcessInfo& process) {
  std::optional<std::string> path = ReadLink(ProcFile(process.id, "exe"));
  if (!path || path->empty() || path->front() != '/') return;
  // A program whose file was removed or replaced while it ran (an update) still counts as
  // running from its path; a file whose name really ends in the suffix is still there.
  if (path->size() > kDeletedSuffix.size() && path->ends_with(kDeletedSuffix) &&
      access(path->c_str(), F_OK) != 0) {
    path->resize(path->size() - kDeletedSuffix.size());
  }
  process.main_module_path = *path;
  std::string name = path->substr(path->rfind('/') + 1);
  if (!kExecutableSuffix.empty() && name.ends_with(kExecutableSuffix)) {
    name.resize(name.size() - kExecutableSuffix.size());
  }
  process.name = name;
}

std::optional<ProcessInfo> FindProcess(const std::vector<ProcessInfo>& processes, int id) {
  for (const ProcessInfo& process : processes) {
    if (process.id == id) return process;
  }
  return std::nullopt;
}

// The process and its descendants in the snapshot, the process first.
std::vector<ProcessInfo> ProcessTree(const std::vector<ProcessInfo>& processes,
                                     const ProcessInfo& root) {
  std::vector<ProcessInfo> tree{root};
  for (std::size_t next = 0; next < tree.size(); ++next) {
    const ProcessInfo parent = tree[next];
    for (const ProcessInfo& process : processes) {
      if (process.parent_id == parent.id && process.start_time >= parent.start_time &&
          !FindProcess(tree, process.id)) {
        tree.push_back(process);
      }
    }
  }
  return tree;
}

bool Contains(const std::vector<ProcessInfo>& processes, int id) {
  return FindProcess(processes, id).has_value();
}

void Signal(int process_id, int signal) {
  if (kill(static_cast<pid_t>(process_id), signal) != 0 && errno != ESRCH) {
    throw std::system_error(errno, std::generic_category(),
                            "Cannot kill process " + std::to_string(process_id));
  }
}

// A process killed first would leave the children that it starts meanwhile behind, handed to
// init and out of reach. So the tree is held still first: a stopped process starts nothing, and
// its children keep it as their parent. Each round stops the members found so far and looks for
// children started before the stop; once a round finds none, every member is killed. A member
// that refuses a signal does not keep the others alive: the first refusal is raised at the end.
void KillTree(std::vector<ProcessInfo> processes, const ProcessInfo& root) {
  const int self = CurrentProcessId();
  std::vector<ProcessInfo> members;
  std::exception_ptr refusal;
  auto send = [&refusal](int process_id, int signal) {
    try {
      Signal(process_id, signal);
    } catch (const std::system_error&) {
      if (!refusal) refusal = std::current_exception();
    }
  };
  while (true) {
    const std::vector<ProcessInfo> tree = ProcessTree(processes, root);
    if (Contains(tree, self)) {
      throw std::logic_error("Cannot terminate a process tree that contains the calling process.");
    }
    bool grown = false;
    for (const ProcessInfo& process : tree) {
      if (Contains(members, process.id)) continue;
      send(process.id, SIGSTOP);
      members.push_back(process);
      grown = true;
    }
    if (!grown) break;
    processes = GetProcesses();
  }
  for (const ProcessInfo& process : members) send(process.id, SIGKILL);
  if (refusal) std::rethrow_exception(refusal);
}

}  // namespace

std::vector<ProcessInfo> GetProcesses() {
  std::unique_ptr<DIR, DirectoryCloser> proc(opendir("/proc"));
  if (!proc) {
    throw std::system_error(errno, std::generic_category(), "Cannot list the running processes");
  }
  std::vector<ProcessInfo> processes;
  while (const dirent* entry = readdir(proc.get())) {
    std::optional<int> id = ParseProcessId(entry->d_name);
    if (!id) continue;
    ProcessInfo process;
    process.id = *id;
    // A process that ended after the listing has no stat any more.
    if (!ReadStat(process)) continue;
    ReadExecutable(process);
    processes.push_back(std::move(process));
  }
  return processes;
}

int CurrentProcessId() { return static_cast<int>(getpid()); }

void KillProcess(int process_id) {
  if (process_id <= 0) {
    throw std::invalid_argument("Not a process id: " + std::to_string(process_id));
  }
  Signal(process_id, SIGKILL);
}

void KillProcessTree(int process_id) {
  if (process_id <= 0) {
    throw std::invalid_argument("Not a process id: " + std::to_string(process_id));
  }
  const std::vector<ProcessInfo> processes = GetProcesses();
  if (std::optional<ProcessInfo> root = FindProcess(processes, process_id)) {
    KillTree(processes, *root);
  }
}

void KillProcessTree(const ProcessInfo& process) {
  if (process.id <= 0) {
    throw std::invalid_argument("Not a process id: " + std::to_string(process.id));
  }
  const std::vector<ProcessInfo> processes = GetProcesses();
  std::optional<ProcessInfo> root = FindProcess(processes, process.id);
  if (root && root->start_time == process.start_time) {
    KillTree(processes, *root);
  }
}

}  // namespace Runtime
