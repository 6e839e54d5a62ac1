#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "Runtime/Process.h"
#include "Runtime/Shell.h"

namespace Runtime {

void OpenUrl(const std::string& url, std::chrono::milliseconds opener_wait) {
  ProcessStartInfo start_info;
  start_info.file_name = "xdg-open";
  start_info.argument_list = {url};
  // An opener still running is released: that leaves it running and reaps it when it ends.
  const std::unique_ptr<Process> opener = Process::Start(start_info);
  if (!opener->WaitForExit(opener_wait)) return;
  if (const std::int32_t exit_code = opener->ExitCode(); exit_code != 0) {
    // The address holds the setup token, so the message leaves it out.
    throw std::runtime_error("xdg-open could not open the address: exit code " +
                             std::to_string(exit_code) + ".");
  }
}

bool IsProcessElevated() { return ::geteuid() == 0; }

std::unique_ptr<Process> StartElevated(const std::string& file_name, const std::string& arguments,
                                       const std::filesystem::path& working_directory,
                                       const std::filesystem::path& output_file) {
  ProcessStartInfo start_info;
  start_info.working_directory = working_directory;
  start_info.append_output_to = output_file;
  if (IsProcessElevated()) {
    start_info.file_name = file_name;
    start_info.arguments = arguments;
    return Process::Start(start_info);
  }
  start_info.file_name = "pkexec";
  // Otherwise pkexec starts the program in the target user's home folder, not in the one asked
  // for (the option exists since polkit 121).
  start_info.argument_list.push_back("--keep-cwd");
  // pkexec takes a bare name from PATH itself but a relative path only as an absolute one.
  start_info.argument_list.push_back(file_name.find('/') == std::string::npos
                                         ? file_name
                                         : std::filesystem::absolute(file_name).string());
  for (std::string& argument : SplitCommandLine(arguments)) {
    start_info.argument_list.push_back(std::move(argument));
  }
  return Process::Start(start_info);
}

}  // namespace Runtime
