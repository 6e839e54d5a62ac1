// A stand-in for Fendrel, the deployment tool, for tests that run it as a real process.
//
// Copy the program into a folder (a Fendrel version folder) and put a plan beside it:
//
//   fake-fendrel-plan.json
//   {
//     "runs": [
//       {"stdout": "Progress: 1/2\n", "stderr": "", "exit": 1},
//       {"stdout": "started\n", "child": true, "block": true}
//     ]
//   }
//
// Run N of the program (counted by the lines of the record file below) follows entry N of
// "runs", or the last entry once the list is used up; without a plan every run exits with 0.
// The members of an entry, all optional, in the order in which the program acts on them:
//   "child"  true: start a child process that sleeps for a minute with the standard output and
//            error still open, and write its process id to "fake-fendrel-child.pid";
//   "stdout" text written to standard output as it stands (line ends included);
//   "stdout_bytes" an array of byte values written to standard output after "stdout", for
//            output that is no valid UTF-8 (JSON text cannot hold such bytes);
//   "stderr" text written to standard error as it stands;
//   "sleep_ms" a pause before going on, so that a runner that polls sees the output before the
//            exit (a runner does not wait for lines still in a pipe once it sees the exit);
//   "block"  true: wait until killed;
//   "exit"   the exit code (default 0; negative values such as -5 as the tool would use them).
//
// Every run first appends one JSON line to "fake-fendrel-record.jsonl" beside the program:
//   {"argv": [the arguments after the program name], "cwd": "the working folder",
//    "started_ms": a CLOCK_MONOTONIC time in milliseconds, "pid": the process id,
//    "stdin": what the standard input is, as /proc/self/fd/0 names it}
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::int64_t MonotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::size_t CountLines(const fs::path& path) {
  std::ifstream file(path);
  std::size_t count = 0;
  for (std::string line; std::getline(file, line);) ++count;
  return count;
}

json PlanEntry(const fs::path& folder, std::size_t run) {
  std::ifstream file(folder / "fake-fendrel-plan.json");
  if (!file) return json::object();
  json runs = json::parse(file).value("runs", json::array());
  if (runs.empty()) return json::object();
  return runs[std::min(run, runs.size() - 1)];
}

void WriteAll(int fd, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    ssize_t count = ::write(fd, text.data() + written, text.size() - written);
    if (count <= 0) return;
    written += static_cast<std::size_t>(count);
  }
}

std::string StandardInputName() {
  std::error_code error;
  fs::path target = fs::read_symlink("/proc/self/fd/0", error);
  return error ? std::string() : target.string();
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path folder = fs::read_symlink("/proc/self/exe").parent_path();
  const fs::path record_path = folder / "fake-fendrel-record.jsonl";
  const std::size_t run = CountLines(record_path);
  const json entry = PlanEntry(folder, run);

  json record = {{"argv", json::array()},
                 {"cwd", fs::current_path().string()},
                 {"started_ms", MonotonicMilliseconds()},
                 {"pid", ::getpid()},
                 {"stdin", StandardInputName()}};
  for (int i = 1; i < argc; ++i) record["argv"].push_back(argv[i]);
  std::ofstream(record_path, std::ios::app) << record.dump() << "\n";

  if (entry.value("child", false)) {
    pid_t child = ::fork();
    if (child == 0) {
      ::sleep(60);
      ::_exit(0);
    }
    std::ofstream(folder / "fake-fendrel-child.pid") << child;
  }
  WriteAll(STDOUT_FILENO, entry.value("stdout", std::string()));
  std::string bytes;
  for (int byte : entry.value("stdout_bytes", std::vector<int>())) {
    bytes.push_back(static_cast<char>(byte));
  }
  WriteAll(STDOUT_FILENO, bytes);
  WriteAll(STDERR_FILENO, entry.value("stderr", std::string()));
  if (int pause = entry.value("sleep_ms", 0); pause > 0) ::usleep(pause * 1000);
  if (entry.value("block", false)) {
    while (true) ::pause();
  }
  ::_exit(entry.value("exit", 0));
}
