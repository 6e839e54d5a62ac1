#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ProcessState.h"

namespace TestSupport {

// A program started by a test, with its standard output on a pipe. It runs in a process group of
// its own, which is killed when the object goes, so that nothing it started outlives the test
// (and holds the test's output open).
class ChildProcess {
 public:
  // arguments[0] is the program's path. An empty working directory keeps the test's own.
  explicit ChildProcess(std::vector<std::string> arguments,
                        const std::filesystem::path& working_directory = {}) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const std::string folder = working_directory.string();
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      // Only async-signal-safe calls between fork and exec.
      setpgid(0, 0);
      dup2(pipe_fds[1], STDOUT_FILENO);
      if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(126);
      execv(argv[0], argv.data());
      _exit(127);
    }
    setpgid(pid_, pid_);
    close(pipe_fds[1]);
    output_fd_ = pipe_fds[0];
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    // Until it is reaped, the leader's id cannot stand for another group.
    if (!reaped_) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(output_fd_);
  }

  int Id() const { return pid_; }

  // The next line of standard output without its line end; nothing at the end of the output
  // or when no line arrives in time.
  std::optional<std::string> ReadLine(
      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (std::size_t end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd entry{output_fd_, POLLIN, 0};
      if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[256];
      ssize_t count = read(output_fd_, chunk, sizeof chunk);
      if (count <= 0) return std::nullopt;
      pending_.append(chunk, static_cast<std::size_t>(count));
    }
  }

  // Waits for the end; the exit status, or 128 plus the signal that ended the process.
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int output_fd_ = -1;
  bool reaped_ = false;
  std::string pending_;
};

}  // namespace TestSupport
