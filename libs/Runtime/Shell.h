#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "Runtime/Process.h"

// Starting programs the way the desktop shell would.
namespace Runtime {

// How long OpenUrl waits for the opener's outcome.
inline constexpr std::chrono::milliseconds kOpenerWait = std::chrono::seconds(2);

// Opens the address with the user's default handler (xdg-open). Some openers stay until the
// browser ends, so the opener's outcome is awaited only for `opener_wait`: one still running
// then counts as started and is left to run. Throws std::system_error when no opener can be
// started and std::runtime_error when it ends with a non-zero exit code within that time (3:
// no handler for the address, 4: the action failed).
void OpenUrl(const std::string& url, std::chrono::milliseconds opener_wait = kOpenerWait);

// Whether the process runs with administrator rights: effective user id 0.
bool IsProcessElevated();

// Starts a program elevated and without a window (the verb "runas"): directly when the
// installer is already elevated, through pkexec otherwise. With `output_file`, the program's
// standard output and error are appended to that file, which the installer opens and hands to
// it (pkexec passes the three standard streams on): pkexec starts no shell, so a redirection
// written into `arguments` would reach the program as arguments of its own. Without it, they go
// to the null device, as for every child that the installer does not read.
std::unique_ptr<Process> StartElevated(const std::string& file_name, const std::string& arguments,
                                       const std::filesystem::path& working_directory,
                                       const std::filesystem::path& output_file = {});

}  // namespace Runtime
