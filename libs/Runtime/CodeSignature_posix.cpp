#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "Runtime/CodeSignature.h"

extern char** environ;

namespace Runtime {
namespace {

// The verifier is taken from its fixed place, never looked up on PATH: its answer decides
// whether a downloaded program runs elevated.
constexpr const char* kVerifier = "/usr/bin/osslsigncode";

// Releases the spawn file actions whatever happens to the start.
class SpawnFileActions {
 public:
  SpawnFileActions() { posix_spawn_file_actions_init(&actions_); }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  ~SpawnFileActions() { posix_spawn_file_actions_destroy(&actions_); }

  posix_spawn_file_actions_t* Get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

int WaitForExitStatus(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::filesystem::path SystemTrustedRootsFile() { return "/etc/ssl/certs/ca-certificates.crt"; }

bool HasTrustedCodeSignature(const std::filesystem::path& file,
                             const std::filesystem::path& trusted_roots) {
  // osslsigncode exits 0 only for a valid signature that chains to the given roots. The file
  // name goes in as one argument of its own, so no shell ever reads it.
  std::vector<std::string> arguments = {kVerifier,     "verify",  "-in",
                                        file.string(), "-CAfile", trusted_roots.string()};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  SpawnFileActions actions;
  posix_spawn_file_actions_addopen(actions.Get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(actions.Get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(actions.Get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], actions.Get(), nullptr, argv.data(), environ) != 0) {
    return false;
  }
  return WaitForExitStatus(pid) == 0;
}

}  // namespace Runtime
