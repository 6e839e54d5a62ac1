#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace TestSupport {

// An account that is not root and owns nothing on the machine ("nobody").
inline constexpr uid_t kOtherUserId = 65534;
inline constexpr gid_t kOtherGroupId = 65534;

// Gives `path` itself (not what a link names) to the other user.
inline void HandToOtherUser(const std::filesystem::path& path) {
  if (::lchown(path.c_str(), kOtherUserId, kOtherGroupId) != 0) {
    throw std::system_error(errno, std::generic_category(), "lchown " + path.string());
  }
}

// Leaves a folder of the test's that is not private to the test's user: another user's when the
// test runs as root, else one that everybody may write to.
inline void MakeNotPrivate(const std::filesystem::path& folder) {
  if (::geteuid() != 0) {
    std::filesystem::permissions(folder, std::filesystem::perms::all);
  } else {
    HandToOtherUser(folder);
  }
}

// Runs a program as a user other than root and yields its exit status (128 plus the signal that
// ended it). When the test runs as root, the program is copied into `folder`, `folder` and
// everything in it is handed over to that user, and the child drops root before its exec; otherwise
// the program runs as the test's own user, which is not root.
inline int RunAsOtherUser(std::vector<std::string> arguments, const std::filesystem::path& folder) {
  const bool as_root = ::geteuid() == 0;
  if (as_root) {
    // The other user may have no way into the build folder (a clone in a private temporary
    // folder), so a copy of the program in the handed-over folder runs.
    const std::filesystem::path copy = folder / std::filesystem::path(arguments[0]).filename();
    std::filesystem::copy_file(arguments[0], copy,
                               std::filesystem::copy_options::overwrite_existing);
    arguments[0] = copy.string();
    HandToOtherUser(folder);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      HandToOtherUser(entry.path());
    }
  }
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    if (as_root && (::setgroups(0, nullptr) != 0 || ::setgid(kOtherGroupId) != 0 ||
                    ::setuid(kOtherUserId) != 0)) {
      ::_exit(125);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace TestSupport
