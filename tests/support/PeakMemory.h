#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace TestSupport {

// The peak resident memory of this process so far, in bytes (VmHWM of /proc/self/status).
inline std::int64_t PeakResidentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  }
  throw std::runtime_error("no VmHWM in /proc/self/status");
}

// Runs `work` in a forked child and returns by how much the child's peak resident memory grew
// while it ran, in bytes; std::nullopt when `work` returned false, threw or the child died. A
// fresh child starts with its peak at its current size, so earlier peaks of the test do not hide
// the growth, and the growth, not the absolute size, stays meaningful under the sanitizers.
inline std::optional<std::int64_t> PeakMemoryGrowthInChild(const std::function<bool()>& work) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(fds[0]);
    bool done = false;
    std::int64_t growth = 0;
    try {
      const std::int64_t before = PeakResidentBytes();
      done = work();
      growth = PeakResidentBytes() - before;
    } catch (...) {
    }
    const std::string text = std::to_string(growth);
    const bool sent = write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    _exit(done && sent ? 0 : 1);
  }
  close(fds[1]);
  std::string text;
  char buffer[64];
  for (ssize_t count; (count = read(fds[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, count);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.empty()) return std::nullopt;
  return std::stoll(text);
}

}  // namespace TestSupport
