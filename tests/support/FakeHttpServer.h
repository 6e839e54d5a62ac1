#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace TestSupport {

// The download server of tests/fakes, run as a real process for the lifetime of the object.
// Needs ORBENIT_PYTHON3 and ORBENIT_FAKE_HTTP_SERVER defined by the test's build.
class FakeHttpServer {
 public:
  // Serves the files below `root`; `options` are further arguments of the server
  // ("--status", "/x=404", ...). Requests are logged beside `root`.
  explicit FakeHttpServer(const std::filesystem::path& root,
                          const std::vector<std::string>& options = {})
      : log_(root.string() + ".requests.log") {
    std::vector<std::string> arguments = {
        ORBENIT_PYTHON3, ORBENIT_FAKE_HTTP_SERVER, "--root", root.string(), "--log", log_.string()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    int output[2];
    if (pipe(output) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(output[1]);
    if (spawned != 0) {
      close(output[0]);
      throw std::runtime_error("cannot start the fake HTTP server");
    }
    std::string port;
    char c = 0;
    while (read(output[0], &c, 1) == 1 && c != '\n') port.push_back(c);
    close(output[0]);
    if (port.empty()) throw std::runtime_error("the fake HTTP server did not start");
    base_url_ = "http://127.0.0.1:" + port;
  }
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;
  ~FakeHttpServer() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

  // The address of a path on the server ("/files.zip").
  std::string Url(const std::string& path) const { return base_url_ + path; }

  // The requests received so far, one "GET /path" per request.
  std::vector<std::string> Requests() const {
    std::vector<std::string> lines;
    std::ifstream log(log_);
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
  }

 private:
  std::filesystem::path log_;
  pid_t pid_ = -1;
  std::string base_url_;
};

}  // namespace TestSupport
