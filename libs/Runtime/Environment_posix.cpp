/*
 * Answers where the installer's files belong from environment variables, the password database and
 * fixed paths, and prepares the process's time zone variable and private folders. The folder
 * lookups treat a variable set to empty text as unset and fall back. They only compute a path;
 * EnsurePrivateFolder is what creates folders on disk.
 */
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "Runtime/Environment.h"

namespace Runtime {
namespace {

std::optional<std::string> NonEmptyVariable(const std::string& name) {
  std::optional<std::string> value = GetEnvironmentVariable(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

// Falls back from HOME to the effective user's password entry, then to "/", so the caller gets a
// path in every case.
std::filesystem::path HomeFolder() {
  if (auto home = NonEmptyVariable("HOME")) return *home;
  if (const passwd* entry = getpwuid(geteuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return "/";
}

}  // namespace

std::optional<std::string> GetEnvironmentVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::filesystem::path LocalApplicationDataFolder() {
  // The XDG base-directory rules take only an absolute path from the variable.
  if (auto data_home = NonEmptyVariable("XDG_DATA_HOME");
      data_home && std::filesystem::path(*data_home).is_absolute()) {
    return *data_home;
  }
  return HomeFolder() / ".local" / "share";
}

std::filesystem::path ProgramFilesFolder() { return "/usr/share"; }

std::filesystem::path TempFolder() {
  if (auto temp = NonEmptyVariable("TMPDIR")) return *temp;
  return "/tmp";
}

std::string RandomFileName() {
  static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  // One generator per thread, seeded on first use, so concurrent calls need no lock.
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string name;
  for (int i = 0; i < 11; ++i) {
    if (i == 8) name += '.';
    name += kAlphabet[pick(generator)];
  }
  return name;
}

std::filesystem::path CurrentDirectory() { return std::filesystem::current_path(); }

void PinLocalTimeZone() {
  std::error_code error;
  const std::string target = std::filesystem::read_symlink("/etc/localtime", error).string();
  // A missing /etc/localtime, or one that is a plain file, ends here with TZ untouched.
  if (error) return;
  // The link leads into the zone database, "/usr/share/zoneinfo/Europe/Berlin" or relative.
  constexpr std::string_view kDatabase = "zoneinfo/";
  // In "/usr/share/zoneinfo/Europe/Berlin" the match starts at 11; skipping its nine characters
  // leaves "Europe/Berlin".
  const std::size_t found = target.rfind(kDatabase);
  // The match must be a whole folder name, so a target such as "/data/myzoneinfo/X" is refused.
  if (found == std::string::npos || (found > 0 && target[found - 1] != '/')) return;
  const std::string name = target.substr(found + kDatabase.size());
  if (name.empty()) return;
  ::setenv("TZ", name.c_str(), /*overwrite=*/0);
}

namespace {

// A real folder (no link) of the effective user that nobody else can write to.
bool IsPrivateFolder(const std::filesystem::path& folder) {
  struct stat info {};
  // lstat examines the entry itself; stat would follow a link and judge its target instead.
  if (::lstat(folder.c_str(), &info) != 0) {
    throw std::system_error(errno, std::generic_category(),
                            "Cannot read the folder '" + folder.string() + "'");
  }
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::filesystem::path EnsurePrivateFolder(const std::filesystem::path& folder, ILogger& logger) {
  if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path());
  // An entry that already exists is no error here, because the check that follows decides whether
  // it can serve. The mode applies only to a folder this call makes.
  if (::mkdir(folder.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
    throw std::system_error(errno, std::generic_category(),
                            "Cannot create the folder '" + folder.string() + "'");
  }
  if (IsPrivateFolder(folder)) return folder;
  // mkdtemp makes a folder that did not exist, for the effective user alone.
  std::string substitute = folder.string() + "-XXXXXX";
  // mkdtemp replaces the six X in place, so substitute holds the real name afterwards.
  if (::mkdtemp(substitute.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(),
                            "Cannot create a folder beside '" + folder.string() + "'");
  }
  logger.LogWarning("The folder {Folder} is not private to this user; using {PrivateFolder}",
                    {folder.string(), substitute});
  return substitute;
}

}  // namespace Runtime
