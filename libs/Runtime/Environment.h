#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "Runtime/Logging.h"

// Environment variables and the known folders the installer uses, mapped onto this platform.
namespace Runtime {

// The suffix of an executable file name (".exe" on the platform the installer was designed
// for, none here) and the separator of the entries of PATH.
inline constexpr std::string_view kExecutableSuffix = "";
inline constexpr char kPathListSeparator = ':';

// The value of a variable, or nothing when it is not set.
std::optional<std::string> GetEnvironmentVariable(const std::string& name);

// The user's local application-data folder: $XDG_DATA_HOME when it is an absolute path, else
// $HOME/.local/share.
std::filesystem::path LocalApplicationDataFolder();

// The Program Files known folder: /usr/share here. Callers that honour "ProgramW6432" read that
// variable first.
std::filesystem::path ProgramFilesFolder();

// The temporary folder: $TMPDIR, else /tmp.
std::filesystem::path TempFolder();

// A random file name: eight letters or digits, ".", three more.
std::string RandomFileName();

std::filesystem::path CurrentDirectory();

// Names the system's local time zone in TZ unless TZ is set: the zone database's name of the
// zone that /etc/localtime links to ("Europe/Berlin"); nothing when it is no such link. The zone
// stays the same, for the process and the programs it starts, but the C library then reads it
// once instead of looking at /etc/localtime again at every conversion of a local time (libzip
// converts two per archive entry). Call it before any thread starts: it changes the environment.
void PinLocalTimeZone();

// A folder of the installer's own below a folder that other users may share (the temporary
// folder): created, with its missing parents, when absent, and accessible to the effective user
// alone. An existing one must be a real folder owned by that user that nobody else can write to;
// otherwise another user could swap what the installer writes there and then runs. When it is
// not, it is left as it is and a fresh private folder made beside it ("<name>-XXXXXX") serves in
// its place, so that nobody can block the installation with one mkdir; a Warning to `logger`
// names both. Yields the folder to use.
std::filesystem::path EnsurePrivateFolder(const std::filesystem::path& folder, ILogger& logger);

}  // namespace Runtime
