#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "Runtime/LineSplitter.h"
#include "Runtime/OutputFile.h"
#include "Runtime/Process.h"
#include "Runtime/Processes.h"
#include "Runtime/Text.h"

namespace Runtime {
namespace {

std::system_error ErrnoError(int error, const std::string& what) {
  return std::system_error(error, std::generic_category(), what);
}

class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  // Closes its own descriptor before taking the other one; without the check, assigning an object
  // to itself would close the descriptor and lose it.
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { Reset(); }

  int Get() const { return fd_; }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Default-constructed, both ends are -1, which is how Start and StartReader recognise a stream
// that is not redirected.
struct Pipe {
  FileDescriptor read_end;
  FileDescriptor write_end;
};

Pipe MakePipe() {
  int fds[2];
  // The flag is set in the same call, so a process started by another thread at this moment cannot
  // keep a copy of the write end and hold back the end of the stream.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw ErrnoError(errno, "pipe2");
  return Pipe{FileDescriptor(fds[0]), FileDescriptor(fds[1])};
}

// The file that a child's output is appended to, opened by the installer for the child, with
// the checks of any file that the installer appends to; none for an empty path.
std::optional<OutputFile> OpenAppendFile(const std::filesystem::path& path,
                                         const std::string& what) {
  if (path.empty()) return std::nullopt;
  try {
    return OutputFile::OpenForAppend(path, 0);
  } catch (const std::filesystem::filesystem_error& error) {
    throw ErrnoError(error.code().value(), what + ": cannot append to \"" + path.string() + "\"");
  }
}

// Sets error only when it returns false. Folders usually have the execute bit as well, hence the
// test for a regular file.
bool IsExecutableFile(const std::string& path, int& error) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    error = errno;
    return false;
  }
  if (!S_ISREG(info.st_mode) || ::access(path.c_str(), X_OK) != 0) {
    error = EACCES;
    return false;
  }
  return true;
}

// The program's path: a name with a "/" as it stands (relative to the current directory, not
// to the child's working folder), a bare name from the first folder of PATH that holds it.
std::string ResolveProgram(const std::string& file_name) {
  const std::string what = "Cannot start \"" + file_name + "\"";
  int error = ENOENT;
  if (file_name.find('/') != std::string::npos) {
    // Made absolute because the child changes its folder before the program is executed, and a
    // relative path would then be looked up from there.
    std::string path = std::filesystem::absolute(file_name).string();
    if (!IsExecutableFile(path, error)) throw ErrnoError(error, what);
    return path;
  }
  const char* search_path = std::getenv("PATH");
  if (!file_name.empty() && search_path != nullptr) {
    std::string_view rest = search_path;
    // Takes PATH apart at the colons. An empty entry, as in "/bin::/usr/bin", is skipped, so it
    // does not stand for the current directory. The last entry has no colon after it; substr with
    // npos takes it whole, and the loop ends below.
    while (true) {
      std::size_t colon = rest.find(':');
      std::string_view folder = rest.substr(0, colon);
      if (!folder.empty()) {
        std::string candidate = std::string(folder) + "/" + file_name;
        int candidate_error = ENOENT;
        if (IsExecutableFile(candidate, candidate_error)) return candidate;
        // A file that was found but may not be executed is remembered, so that the error says so
        // instead of "not found" when no later folder has a usable one.
        if (candidate_error == EACCES) error = EACCES;
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  throw ErrnoError(error, what);
}

// The child carries the actions out in the order in which they were added, so the order of the
// calls in Start matters.
class SpawnActions {
 public:
  SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* Get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() {
    ::posix_spawnattr_init(&attributes_);
    // A child starts with no signal blocked and with the signals the installer may have
    // redirected or ignored (SIGPIPE above all) back at their defaults.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    // Executing a program resets caught signals by itself but leaves ignored ones ignored. A child
    // with SIGPIPE ignored would get write errors instead of ending when its reader is gone.
    for (int signal : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGUSR1, SIGUSR2}) {
      sigaddset(&defaults, signal);
    }
    ::posix_spawnattr_setsigmask(&attributes_, &none);
    ::posix_spawnattr_setsigdefault(&attributes_, &defaults);
    ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
  const posix_spawnattr_t* Get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// What a stream's reader shares with the process object. The reader thread holds it as long as
// it runs, so the object may go away first.
struct StreamState {
  // Guards released, ended and text, and is held while a handler runs. The handler and discard are
  // set before the thread starts and do not change afterwards, so they are read without it.
  std::mutex mutex;
  std::condition_variable changed;
  Process::LineHandler handler;  // empty: the text is collected whole, unless discarded
  bool discard = false;
  bool released = false;
  bool ended = false;
  std::string text;
};

// The handler runs with the mutex held. The destructor takes the same mutex to set released, so it
// waits for a running call, and no further one can begin. For the same reason a handler must not
// destroy its own Process: its thread already holds the mutex.
void Deliver(StreamState& state, const std::optional<std::string>& line) {
  std::lock_guard lock(state.mutex);
  if (state.released) return;
  try {
    state.handler(line);
  } catch (...) {
    // A handler's failure is its own; the reader goes on with the next line.
  }
}

// Reads until the stream ends or the process object is released; false when released.
bool ReadLines(int fd, int wake, StreamState& state, LineSplitter& splitter,
               const LineSplitter::LineSink& sink) {
  char buffer[4096];
  while (true) {
    // Waits without a timeout for output or for the wake-up; a plain read could block for as long
    // as some process holds the write end, even after the object is gone.
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return true;
    }
    // Tested before the data, so a release takes effect even when the child writes without a
    // pause.
    if (fds[1].revents != 0) return false;
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (count <= 0) return true;
    // The bytes have been taken out of the pipe, which is all that a discarded stream needs.
    if (state.discard) continue;
    std::string_view chunk(buffer, static_cast<std::size_t>(count));
    if (state.handler) {
      // The mutex is not held here, because Deliver locks it for each line and it is not
      // recursive.
      splitter.Feed(chunk, sink);
    } else {
      std::lock_guard lock(state.mutex);
      state.text.append(chunk);
    }
  }
}

void ReadStream(FileDescriptor fd, std::shared_ptr<FileDescriptor> wake,
                std::shared_ptr<StreamState> state) {
  // The thread is detached: an error here (out of memory) must end the stream, not the program.
  try {
    LineSplitter splitter;
    auto sink = [&state](std::string line) { Deliver(*state, ToValidUtf8(line)); };
    if (ReadLines(fd.Get(), wake->Get(), *state, splitter, sink) && state->handler) {
      // The pipe is closed before the last deliveries, so a slow handler does not keep it open.
      fd.Reset();
      splitter.Finish(sink);
      Deliver(*state, std::nullopt);
    }
  } catch (...) {
  }
  fd.Reset();
  // Reached after an exception too; otherwise ReadToEnd would wait forever for ended.
  std::lock_guard lock(state->mutex);
  state->ended = true;
  state->changed.notify_all();
}

// mutex_ guards the exit state and the calls to waitpid, while each stream has a mutex of its own
// in its StreamState.
class PosixProcess final : public Process {
 public:
  explicit PosixProcess(pid_t pid) : pid_(pid) {}

  ~PosixProcess() override {
    if (wake_) {
      // Nobody reads the eventfd, so it stays readable after one write and wakes both readers,
      // including one that has not reached poll yet.
      std::uint64_t one = 1;
      [[maybe_unused]] ssize_t ignored = ::write(wake_->Get(), &one, sizeof one);
    }
    for (const auto& state : {output_, error_}) {
      if (!state) continue;
      std::lock_guard lock(state->mutex);
      // Taking the lock waits for a handler that is running now; once released is set, Deliver
      // calls no other.
      state->released = true;
    }
    std::lock_guard lock(mutex_);
    if (exited_) return;
    // The child is ours to reap; a thread waits for its end so it leaves no zombie behind.
    try {
      // The id is captured by value, since the object will be gone while the thread waits. If no
      // thread can be started the error is swallowed, because a destructor must not throw.
      std::thread([pid = pid_] { ::waitpid(pid, nullptr, 0); }).detach();
    } catch (const std::system_error&) {
    }
  }

  void StartReaders(FileDescriptor output, LineHandler output_handler, FileDescriptor error,
                    LineHandler error_handler, bool discard_error) {
    int wake = ::eventfd(0, EFD_CLOEXEC);
    if (wake < 0) throw ErrnoError(errno, "eventfd");
    // Must be set before the readers start, as each of them is given a share of it.
    wake_ = std::make_shared<FileDescriptor>(wake);
    output_ = StartReader(std::move(output), std::move(output_handler), false);
    error_ = StartReader(std::move(error), std::move(error_handler), discard_error);
  }

  int Id() const override { return pid_; }

  bool HasExited() override {
    std::lock_guard lock(mutex_);
    return TestExited();
  }

  // waitpid has no timeout, so the exit is polled. With a timeout of 25 ms the sleeps are about
  // 10, 10 and 5 ms; with 0 there is a single check. The mutex is free during the sleeps, so
  // another thread can call Kill.
  bool WaitForExit(std::chrono::milliseconds timeout) override {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!HasExited()) {
      auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return false;
      std::this_thread::sleep_for(
          std::min<std::chrono::steady_clock::duration>(kExitPollInterval, deadline - now));
    }
    return true;
  }

  void WaitForExit() override {
    while (!HasExited()) std::this_thread::sleep_for(kExitPollInterval);
  }

  std::int32_t ExitCode() override {
    std::lock_guard lock(mutex_);
    if (!TestExited()) throw std::logic_error("The process has not exited.");
    // Signal 9 gives 137. An exit status of 251 is read as a signed byte below and gives -5.
    if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
    return static_cast<std::int8_t>(WEXITSTATUS(status_));
  }

  void Kill(bool entire_process_tree) override {
    // Under the lock the child is not reaped behind our back, so its id cannot name another
    // process yet.
    std::lock_guard lock(mutex_);
    // Once reaped, the id may belong to a stranger. A child that has ended but has not been reaped
    // still holds its id, and a signal to it does no harm.
    if (exited_) return;
    if (entire_process_tree) {
      KillProcessTree(pid_);
    } else if (::kill(pid_, SIGKILL) != 0 && errno != ESRCH) {
      throw ErrnoError(errno, "Cannot kill process " + std::to_string(pid_));
    }
  }

  std::string ReadStandardOutputToEnd() override { return ReadToEnd(output_); }
  std::string ReadStandardErrorToEnd() override { return ReadToEnd(error_); }

 private:
  static constexpr std::chrono::milliseconds kExitPollInterval{10};

  // The caller must hold mutex_. The status is kept because waitpid hands it out once; asking
  // again after the child has been reaped would fail.
  bool TestExited() {
    if (exited_) return true;
    int status = 0;
    pid_t result = ::waitpid(pid_, &status, WNOHANG);
    if (result == 0) return false;
    if (result < 0) throw ErrnoError(errno, "waitpid");
    exited_ = true;
    status_ = status;
    return true;
  }

  std::shared_ptr<StreamState> StartReader(FileDescriptor fd, LineHandler handler, bool discard) {
    if (fd.Get() < 0) return nullptr;
    auto state = std::make_shared<StreamState>();
    state->discard = discard;
    // A handler given for a discarded stream is dropped here, so it is not even told of the end.
    if (!discard) state->handler = std::move(handler);
    // The thread gets its own shares of wake_ and state, which keep them alive after the process
    // object is destroyed.
    std::thread(ReadStream, std::move(fd), wake_, state).detach();
    return state;
  }

  // Returns a copy and leaves the text in place, so a second call yields the same text again.
  static std::string ReadToEnd(const std::shared_ptr<StreamState>& state) {
    if (!state || state->handler || state->discard) {
      throw std::logic_error("The stream is not redirected to be read whole.");
    }
    std::unique_lock lock(state->mutex);
    state->changed.wait(lock, [&] { return state->ended; });
    return state->text;
  }

  const pid_t pid_;
  std::mutex mutex_;
  bool exited_ = false;
  int status_ = 0;
  std::shared_ptr<FileDescriptor> wake_;
  std::shared_ptr<StreamState> output_;
  std::shared_ptr<StreamState> error_;
};

}  // namespace

std::unique_ptr<Process> Process::Start(const ProcessStartInfo& start_info,
                                        LineHandler standard_output_handler,
                                        LineHandler standard_error_handler) {
  const std::string program = ResolveProgram(start_info.file_name);
  const std::string what = "Cannot start \"" + start_info.file_name + "\"";
  if (!start_info.working_directory.empty() &&
      !std::filesystem::is_directory(start_info.working_directory)) {
    throw ErrnoError(ENOENT,
                     what + " in the folder \"" + start_info.working_directory.string() + "\"");
  }

  std::vector<std::string> arguments{start_info.file_name};
  for (std::string& argument : SplitCommandLine(start_info.arguments)) {
    arguments.push_back(std::move(argument));
  }
  arguments.insert(arguments.end(), start_info.argument_list.begin(),
                   start_info.argument_list.end());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  SpawnActions actions;
  SpawnAttributes attributes;
  if (start_info.standard_input == ProcessStartInfo::StandardInput::kNullDevice) {
    ::posix_spawn_file_actions_addopen(actions.Get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  const std::optional<OutputFile> output_file = OpenAppendFile(start_info.append_output_to, what);
  Pipe output;
  Pipe error;
  if (start_info.redirect_standard_output) {
    output = MakePipe();
    ::posix_spawn_file_actions_adddup2(actions.Get(), output.write_end.Get(), STDOUT_FILENO);
  } else if (output_file) {
    ::posix_spawn_file_actions_adddup2(actions.Get(), output_file->NativeDescriptor(),
                                       STDOUT_FILENO);
  } else {
    ::posix_spawn_file_actions_addopen(actions.Get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (start_info.redirect_standard_error || start_info.discard_standard_error) {
    error = MakePipe();
    ::posix_spawn_file_actions_adddup2(actions.Get(), error.write_end.Get(), STDERR_FILENO);
  } else if (output_file) {
    ::posix_spawn_file_actions_adddup2(actions.Get(), output_file->NativeDescriptor(),
                                       STDERR_FILENO);
  } else {
    ::posix_spawn_file_actions_addopen(actions.Get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // Descriptors of others that lack O_CLOEXEC must not reach the child either.
  ::posix_spawn_file_actions_addclosefrom_np(actions.Get(), STDERR_FILENO + 1);
  const std::string folder = start_info.working_directory.string();
  if (!folder.empty()) ::posix_spawn_file_actions_addchdir_np(actions.Get(), folder.c_str());

  pid_t pid = 0;
  int result =
      ::posix_spawn(&pid, program.c_str(), actions.Get(), attributes.Get(), argv.data(), environ);
  if (result != 0) throw ErrnoError(result, what);
  output.write_end.Reset();
  error.write_end.Reset();

  auto process = std::make_unique<PosixProcess>(pid);
  try {
    process->StartReaders(std::move(output.read_end), std::move(standard_output_handler),
                          std::move(error.read_end), std::move(standard_error_handler),
                          start_info.discard_standard_error);
  } catch (...) {
    // A start that fails leaves nothing running behind the caller's back.
    process->Kill(false);
    throw;
  }
  return process;
}

}  // namespace Runtime
