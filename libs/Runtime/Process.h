#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Runtime {

// How to start a child process. The program is started directly, without a shell; a bare name
// (one without a "/") is looked up on PATH. `arguments` is one command-line string, split into
// the child's argv by the rules by which a program of the platform the installer was designed
// for splits its command line (SplitCommandLine), so the child sees the arguments it would see
// there. `argument_list` follows those arguments unsplit, for callers that hold them one by one.
// No descriptor of the installer but the three standard ones leaks into the child.
struct ProcessStartInfo {
  // What the child reads as its standard input.
  enum class StandardInput {
    kNullDevice,  // /dev/null: the child cannot wait for input that nobody will give
    kInherited,   // the installer's own, as a process started without redirection gets it
  };

  std::string file_name;
  std::string arguments;
  std::vector<std::string> argument_list;
  // Empty: the current directory. A folder that does not exist fails the start.
  std::filesystem::path working_directory;
  StandardInput standard_input = StandardInput::kNullDevice;
  bool redirect_standard_output = false;
  bool redirect_standard_error = false;
  // Standard error goes into a pipe that is read and thrown away in fixed-size chunks, for a
  // child whose error output is of no use: however much it writes, it never stalls on a full
  // pipe and the installer keeps none of it. Implies redirect_standard_error; no handler is
  // called for the stream and ReadStandardErrorToEnd is an error.
  bool discard_standard_error = false;
  // Standard output and error that go into no pipe are appended to this file, as a shell's
  // ">> file 2>&1" would do it, but without a shell: the installer opens the file (created when
  // missing; a link, a FIFO or anything else that is not a regular file fails the start) and
  // hands it to the child, which needs no right of its own to it. Empty: the null device, since
  // the installer has no console for its children to write to.
  std::filesystem::path append_output_to;
};

// A started child process. Redirected streams are read on background threads: line by line
// into a handler (a line ends at CR, LF or CR LF; the handler gets std::nullopt once at the
// stream's end), collected whole when no handler is given, or thrown away
// (discard_standard_error). A line reaches its handler as UTF-8 text: each invalid sequence
// becomes U+FFFD (ToValidUtf8). Destroying the object releases it without waiting for the
// streams to end: once the destructor has returned no handler runs and none will, and a process
// that still runs keeps running (it is reaped when it ends).
class Process {
 public:
  using LineHandler = std::function<void(const std::optional<std::string>& line)>;

  // Never returns null. Throws std::system_error when the program cannot be started (not found,
  // not executable, the working folder missing); its message names the program, never the
  // arguments.
  static std::unique_ptr<Process> Start(const ProcessStartInfo& start_info,
                                        LineHandler standard_output_handler = nullptr,
                                        LineHandler standard_error_handler = nullptr);

  virtual ~Process() = default;

  virtual int Id() const = 0;
  virtual bool HasExited() = 0;
  // Waits up to the timeout; true when the process has exited.
  virtual bool WaitForExit(std::chrono::milliseconds timeout) = 0;
  virtual void WaitForExit() = 0;
  // The exit code as a signed 32-bit value: the exit status byte read as signed, so a tool
  // that exits with -5 yields -5; 128 + the signal for a process ended by a signal. Throws
  // std::logic_error while the process runs.
  virtual std::int32_t ExitCode() = 0;
  // Kills the process alone (SIGKILL), or with every process it started; no error when it has
  // already exited. Does not wait for the end.
  virtual void Kill(bool entire_process_tree = false) = 0;

  // The whole text of a stream that was redirected without a handler and is not discarded;
  // blocks until the stream has ended (every holder of its write end has closed it).
  virtual std::string ReadStandardOutputToEnd() = 0;
  virtual std::string ReadStandardErrorToEnd() = 0;
};

// Splits a command line into arguments the way the C runtime of that platform does for every
// argument after the program name: blanks and tabs separate arguments outside double quotes; 2n
// backslashes before a quote give n backslashes and the quote opens or closes a quoted part,
// 2n+1 give n backslashes and a literal quote; backslashes not before a quote are literal; a
// pair of quotes inside a quoted part gives one literal quote and the part stays open (the rule
// of the current runtime, not the one before 2008). A quoted empty part ("") is an argument.
std::vector<std::string> SplitCommandLine(std::string_view command_line);

}  // namespace Runtime
