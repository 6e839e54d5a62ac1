#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "Runtime/Process.h"

// Starting programs the way the desktop shell would.
namespace Runtime {

// Opens the address with the user's default handler (xdg-open), started detached and not
// waited for. Throws when no opener can be started.
void OpenUrl(const std::string& url);

// Whether the process runs with administrator rights: effective user id 0.
bool IsProcessElevated();

// Starts a program elevated and without a window (the verb "runas"): directly when the
// installer is already elevated, through pkexec otherwise. No stream is redirected.
std::unique_ptr<Process> StartElevated(const std::string& file_name, const std::string& arguments,
                                       const std::filesystem::path& working_directory);

}  // namespace Runtime
