#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "PowerShellLocator.h"
#include "Runtime/Delay.h"
#include "Runtime/Environment.h"
#include "Runtime/Errors.h"
#include "Runtime/LineSplitter.h"
#include "Runtime/Process.h"
#include "Runtime/Shell.h"
#include "Runtime/Text.h"
#include "SetupConsts.h"
#include "ToolInstaller.h"

namespace Orbenit::Platform::Product::Setup {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr milliseconds kElevatedPollInterval{1000};
constexpr milliseconds kLogFilePollInterval{500};
constexpr milliseconds kInstallerPollInterval{1000};
constexpr int kLogTailLines = 400;
constexpr std::size_t kTailChunkBytes = 64 * 1024;

void KillTree(Runtime::Process& process) {
  try {
    process.Kill(true);
  } catch (...) {
    // The run fails or ends anyway; a tree that is already gone is what we wanted.
  }
}

void AppendUtf8(std::string& out, char32_t code_point) {
  if (code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    code_point = 0xFFFD;
  }
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

// Appends code units of `width` bytes, in the byte order given, to `out` as UTF-8 and returns
// how many bytes it used. Unpaired surrogates become U+FFFD, and so does an incomplete last
// unit once `last` says that no more bytes follow; until then an incomplete unit, and a high
// surrogate whose low half may still come, are left for the next call.
std::size_t DecodeUnits(std::string_view bytes, int width, bool big_endian, bool last,
                        std::string& out) {
  auto unit_at = [&](std::size_t offset) {
    char32_t unit = 0;
    for (int i = 0; i < width; ++i) {
      const int index = big_endian ? i : width - 1 - i;
      unit = (unit << 8) | static_cast<unsigned char>(bytes[offset + index]);
    }
    return unit;
  };
  std::size_t offset = 0;
  while (offset + width <= bytes.size()) {
    char32_t code_point = unit_at(offset);
    std::size_t size = width;
    if (width == 2 && code_point >= 0xD800 && code_point <= 0xDBFF) {
      if (offset + 4 <= bytes.size()) {
        const char32_t low = unit_at(offset + 2);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          code_point = 0x10000 + ((code_point - 0xD800) << 10) + (low - 0xDC00);
          size = 4;
        }
      } else if (!last) {
        break;
      }
    }
    AppendUtf8(out, code_point);
    offset += size;
  }
  if (last && offset < bytes.size()) {
    AppendUtf8(out, 0xFFFD);
    offset = bytes.size();
  }
  return offset;
}

// Turns a file's bytes, handed over in chunks as they are read, into UTF-8 text: UTF-8 unless
// a byte order mark names UTF-16 or UTF-32 (Windows PowerShell's redirection writes UTF-16).
// UTF-8 passes unchanged; a code unit or surrogate pair that the end of a chunk cuts waits for
// the next chunk.
class TextDecoder {
 public:
  // The text of the next chunk; `last` marks the end of the file.
  std::string Decode(std::string_view bytes, bool last) {
    pending_.append(bytes);
    if (!mark_read_) {
      // The longest mark has four bytes.
      if (pending_.size() < 4 && !last) return {};
      TakeByteOrderMark();
      mark_read_ = true;
    }
    if (width_ == 1) return std::exchange(pending_, std::string());
    std::string text;
    pending_.erase(0, DecodeUnits(pending_, width_, big_endian_, last, text));
    return text;
  }

 private:
  void TakeByteOrderMark() {
    struct Mark {
      std::string_view bytes;
      int width;
      bool big_endian;
    };
    using namespace std::string_view_literals;
    // UTF-32's little-endian mark begins with UTF-16's, so it is tested first.
    static constexpr Mark kMarks[] = {{"\xEF\xBB\xBF"sv, 1, false},
                                      {"\xFF\xFE\x00\x00"sv, 4, false},
                                      {"\x00\x00\xFE\xFF"sv, 4, true},
                                      {"\xFF\xFE"sv, 2, false},
                                      {"\xFE\xFF"sv, 2, true}};
    for (const Mark& mark : kMarks) {
      if (pending_.compare(0, mark.bytes.size(), mark.bytes) != 0) continue;
      width_ = mark.width;
      big_endian_ = mark.big_endian;
      pending_.erase(0, mark.bytes.size());
      return;
    }
  }

  std::string pending_;
  bool mark_read_ = false;
  int width_ = 1;
  bool big_endian_ = false;
};

std::string PowerShellArguments(const std::string& script_path, const std::string& version) {
  const std::string install_folder = SetupConsts::DotnetFolder().string();
  return "-NoLogo -NoProfile -NonInteractive -ExecutionPolicy Bypass -File \"" + script_path +
         "\" -Version \"" + version + "\" -InstallDir \"" + install_folder +
         "\" -SkipNonVersionedFiles -NoPath";
}

void RunPowerShellCapturingOutput(Runtime::ILogger& logger, const std::string& power_shell,
                                  const std::string& arguments,
                                  const Runtime::CancellationToken& token,
                                  const std::function<void()>& started) {
  logger.LogInformation("Running PowerShell (elevated, capture IO): {FileName} {Arguments}",
                        {power_shell, arguments});
  Runtime::ProcessStartInfo start_info;
  start_info.file_name = power_shell;
  start_info.arguments = arguments;
  start_info.redirect_standard_output = true;
  start_info.redirect_standard_error = true;
  // Both streams are collected on the process's own reader threads while we poll, so neither
  // pipe can fill up and stall the script.
  std::unique_ptr<Runtime::Process> process = Runtime::Process::Start(start_info);
  if (!process) throw std::runtime_error("Unable to start PowerShell process: " + power_shell);
  started();

  while (!token.IsCancellationRequested() && !process->HasExited()) {
    std::this_thread::sleep_for(kElevatedPollInterval);
  }
  if (token.IsCancellationRequested()) {
    KillTree(*process);
    throw Runtime::OperationCanceledError("SDK installation was cancelled");
  }
  const std::string output = process->ReadStandardOutputToEnd();
  const std::string error_output = process->ReadStandardErrorToEnd();
  if (!output.empty()) logger.LogInformation("PowerShell output: {Output}", {output});
  if (!error_output.empty()) logger.LogWarning("PowerShell error output: {Error}", {error_output});
  const std::int32_t exit_code = process->ExitCode();
  if (exit_code != 0) {
    throw std::runtime_error("PowerShell script failed with exit code " +
                             std::to_string(exit_code) + ". Error: " + error_output);
  }
}

void LogInstallLogTail(Runtime::ILogger& logger, const fs::path& log_file) {
  try {
    if (!fs::exists(log_file)) return;
    const std::string tail = ToolInstaller::TailFile(log_file.string(), kLogTailLines);
    if (Runtime::IsNullOrWhiteSpace(tail)) return;
    logger.LogInformation("dotnet-install log (tail):{NewLine}{Tail}", {"\r\n", tail});
  } catch (...) {
    // The log only helps to read what happened; the caller's SDK check decides the outcome.
  }
}

// Without elevation the script runs through an elevation prompt, which hands back no streams:
// PowerShell itself appends the script's output to a log file that we read afterwards.
void RunPowerShellLoggingToFile(Runtime::ILogger& logger, const std::string& power_shell,
                                const std::string& arguments, const std::string& script_path,
                                milliseconds time_limit, const Runtime::CancellationToken& token,
                                const std::function<void()>& started) {
  const fs::path log_folder = Runtime::EnsurePrivateFolder(
      Runtime::EnsurePrivateFolder(Runtime::TempFolder() / "Quillon", logger) /
          Runtime::RandomFileName(),
      logger);
  const fs::path log_file = log_folder / "dotnet-install.log";
  const std::string parameters = arguments + " >> \"" + log_file.string() + "\" 2>&1";
  logger.LogInformation("Running PowerShell (runas, log to file): {FileName} {Arguments}",
                        {power_shell, parameters});

  fs::path working_folder = fs::path(script_path).parent_path();
  if (working_folder.empty()) working_folder = Runtime::CurrentDirectory();
  std::unique_ptr<Runtime::Process> process =
      Runtime::StartElevated(power_shell, parameters, working_folder);
  if (!process) throw std::runtime_error("Unable to start PowerShell process: " + power_shell);
  started();

  const auto deadline = std::chrono::system_clock::now() + time_limit;
  while (!token.IsCancellationRequested() && !process->HasExited() &&
         std::chrono::system_clock::now() < deadline) {
    try {
      Runtime::Delay(kLogFilePollInterval, token);
    } catch (const Runtime::TaskCanceledError&) {
      // Noticed by the test below.
    }
  }
  if (token.IsCancellationRequested()) {
    KillTree(*process);
    throw Runtime::OperationCanceledError("SDK installation was cancelled");
  }
  if (!process->HasExited()) {
    KillTree(*process);
    throw Runtime::TimeoutError("PowerShell install timed out");
  }
  LogInstallLogTail(logger, log_file);
}

}  // namespace

bool ToolInstaller::IsProcessElevated() {
  try {
    return Runtime::IsProcessElevated();
  } catch (...) {
    return false;
  }
}

std::string ToolInstaller::TailFile(const std::string& path, int max_lines) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("Cannot open the file " + path);
  // Only the lines kept and one chunk are held, however long the log has grown.
  std::deque<std::string> lines;
  const Runtime::LineSplitter::LineSink keep = [&](std::string line) {
    lines.push_back(std::move(line));
    if (static_cast<int>(lines.size()) > max_lines) lines.pop_front();
  };
  TextDecoder decoder;
  Runtime::LineSplitter splitter;
  std::vector<char> chunk(kTailChunkBytes);
  do {
    file.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    if (file.bad()) throw std::runtime_error("Cannot read the file " + path);
    const std::string_view bytes(chunk.data(), static_cast<std::size_t>(file.gcount()));
    splitter.Feed(decoder.Decode(bytes, false), keep);
  } while (file);
  splitter.Feed(decoder.Decode({}, true), keep);
  splitter.Finish(keep);
  std::string tail;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) tail += "\r\n";
    tail += lines[i];
  }
  return tail;
}

void ToolInstaller::InstallSdkWithPowerShell(const std::string& script_path,
                                             const std::string& version,
                                             const Runtime::CancellationToken& token) {
  InstallSdkWithPowerShell(script_path, version, IsProcessElevated(), token);
}

void ToolInstaller::InstallSdkWithPowerShell(const std::string& script_path,
                                             const std::string& version, bool elevated,
                                             const Runtime::CancellationToken& token) {
  const std::string power_shell = PowerShellLocator::Resolve();
  logger_->LogInformation("Found PowerShell at: {PowerShellPath}", {power_shell});
  const std::string arguments = PowerShellArguments(script_path, version);
  const auto started = [this] { ReachFirstWait(); };
  if (elevated) {
    RunPowerShellCapturingOutput(*logger_, power_shell, arguments, token, started);
  } else {
    RunPowerShellLoggingToFile(*logger_, power_shell, arguments, script_path,
                               power_shell_time_limit_, token, started);
  }
}

void ToolInstaller::InstallSdkWithInstaller(const std::string& mode,
                                            const std::string& installer_path,
                                            const std::string& working_folder,
                                            const Runtime::CancellationToken& token) {
  RunOfficialInstaller(mode, installer_path, working_folder, token, [] {});
}

void ToolInstaller::RunOfficialInstaller(const std::string& mode, const std::string& installer_path,
                                         const std::string& working_folder,
                                         const Runtime::CancellationToken& token,
                                         const std::function<void()>& started) {
  const std::string arguments = mode + " /quiet /norestart";
  std::unique_ptr<Runtime::Process> process =
      Runtime::StartElevated(installer_path, arguments, working_folder);
  if (!process) {
    throw std::runtime_error("Unable to start sdk installation " + installer_path + " " +
                             arguments);
  }
  started();
  while (!token.IsCancellationRequested() && !process->HasExited()) {
    std::this_thread::sleep_for(kInstallerPollInterval);
  }
  if (token.IsCancellationRequested()) KillTree(*process);
}

}  // namespace Orbenit::Platform::Product::Setup
