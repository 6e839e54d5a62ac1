// Measures the folder checksum, the unpacking and the download side by side with the standard
// tools on the same bytes (md5sum, unzip, curl) and prints one table.
//
// Every measured run is a process of its own, ours (this program started again with a command)
// and the tool's, started by MeasureRun, so that CPU time and peak memory come from the kernel's
// accounting of exactly that run. Runs go in pairs, ours and the tool alternating which goes first,
// and the table shows medians, so that other load on the machine falls on both sides alike. Each
// row with an aim says whether it was met. A second table gives the peak memory per entry of the
// checksum and the unpacking of 200,000 files, above the peak of an empty run.
//
// Usage: OrbenitBench [parent-folder]          the whole table, with its data in a new folder
//                                              below the parent (default: the temporary folder),
//                                              removed at the end
//        OrbenitBench checksum FOLDER          one measured run of ours
//        OrbenitBench unpack ARCHIVE FOLDER
//        OrbenitBench download URL FILE
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Orbenit.Platform.CheckSum.Calculator/DirectoryCheckSum.h"
#include "Runtime/Environment.h"
#include "Runtime/HttpClient.h"
#include "Runtime/ZipArchive.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Command = std::vector<std::string>;

constexpr int kPairs = 7;

struct Run {
  double cpu_seconds = 0;
  double wall_seconds = 0;
  long peak_kilobytes = 0;
};

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

pid_t Spawn(const Command& command, int output = -1) {
  std::vector<char*> argv;
  for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output >= 0) posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
  pid_t child = 0;
  const int error = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) Fail("cannot start " + command[0]);
  return child;
}

// One run of the command through MeasureRun, beside this program; its CPU time and peak memory
// include those of the processes it waited for (the tools behind a shell pipeline).
Run Measure(const Command& command) {
  const fs::path launcher = fs::read_symlink("/proc/self/exe").parent_path() / "MeasureRun";
  Command launched = {launcher.string()};
  launched.insert(launched.end(), command.begin(), command.end());
  int output[2];
  if (pipe(output) != 0) Fail("pipe failed");
  const pid_t child = Spawn(launched, output[1]);
  close(output[1]);
  std::string line;
  char c = 0;
  while (read(output[0], &c, 1) == 1) line.push_back(c);
  close(output[0]);
  int status = 0;
  if (waitpid(child, &status, 0) != child) Fail("waitpid failed");
  Run run;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      std::sscanf(line.c_str(), "%lf %lf %ld", &run.cpu_seconds, &run.wall_seconds,
                  &run.peak_kilobytes) != 3) {
    Fail("a measured run failed: " + command[0] + " " + command[1]);
  }
  return run;
}

void RunQuietly(const std::string& shell_command) {
  if (std::system(shell_command.c_str()) != 0) Fail("command failed: " + shell_command);
}

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Case {
  std::string name;
  Command ours;
  Command tool;
  // Runs before every measured run, untimed (removes what the run before left).
  std::function<void()> prepare = [] {};
  // The highest CPU ratio aimed at, when there is an aim.
  std::optional<double> aim = std::nullopt;
};

struct Result {
  double cpu_ratio = 0;
  // The highest peak of our runs.
  long ours_peak_kilobytes = 0;
  long tool_peak_kilobytes = 0;
};

// "met" or "missed" against an upper bound, or nothing to say.
std::string Verdict(std::optional<double> aim, double value, const char* format) {
  if (!aim) return "-";
  char bound[32];
  std::snprintf(bound, sizeof bound, format, *aim);
  return std::string(value <= *aim ? "met" : "missed") + " (at most " + bound + ")";
}

void PrintHeader() {
  std::printf(
      "| case | ours CPU s | tool CPU s | CPU ratio | aim | ours wall s | tool wall s | "
      "wall ratio | ours peak MiB | tool peak MiB |\n"
      "|---|---|---|---|---|---|---|---|---|---|\n");
}

// A warm-up run of each, then kPairs pairs; the ratios are the medians of the pairs' ratios.
Result MeasureCase(const Case& c) {
  c.prepare();
  Measure(c.ours);
  c.prepare();
  Measure(c.tool);
  std::vector<double> ours_cpu, tool_cpu, ours_wall, tool_wall, cpu_ratio, wall_ratio;
  Result result;
  for (int pair = 0; pair < kPairs; ++pair) {
    Run ours, tool;
    for (int turn = 0; turn < 2; ++turn) {
      const bool ours_turn = (turn == 0) == (pair % 2 == 0);
      c.prepare();
      (ours_turn ? ours : tool) = Measure(ours_turn ? c.ours : c.tool);
    }
    ours_cpu.push_back(ours.cpu_seconds);
    tool_cpu.push_back(tool.cpu_seconds);
    ours_wall.push_back(ours.wall_seconds);
    tool_wall.push_back(tool.wall_seconds);
    cpu_ratio.push_back(ours.cpu_seconds / tool.cpu_seconds);
    wall_ratio.push_back(ours.wall_seconds / tool.wall_seconds);
    result.ours_peak_kilobytes = std::max(result.ours_peak_kilobytes, ours.peak_kilobytes);
    result.tool_peak_kilobytes = std::max(result.tool_peak_kilobytes, tool.peak_kilobytes);
  }
  result.cpu_ratio = Median(cpu_ratio);
  std::printf("| %s | %.3f | %.3f | %.3f | %s | %.3f | %.3f | %.3f | %.1f | %.1f |\n",
              c.name.c_str(), Median(ours_cpu), Median(tool_cpu), result.cpu_ratio,
              Verdict(c.aim, result.cpu_ratio, "%.2f").c_str(), Median(ours_wall),
              Median(tool_wall), Median(wall_ratio), result.ours_peak_kilobytes / 1024.0,
              result.tool_peak_kilobytes / 1024.0);
  std::fflush(stdout);
  return result;
}

// The peak memory of an empty run of ours: what every run costs before its first entry.
long FixedPeakKilobytes(const Command& empty_run) {
  std::vector<double> peaks;
  for (int run = 0; run < 3; ++run) peaks.push_back(Measure(empty_run).peak_kilobytes);
  return static_cast<long>(Median(peaks));
}

struct MemoryRow {
  std::string name;
  std::uintmax_t entries = 0;
  Result result;
  long fixed_peak_kilobytes = 0;
  double aim_bytes_per_entry = 0;
};

void PrintMemoryRows(const std::vector<MemoryRow>& rows) {
  std::printf(
      "\n| memory | entries | ours peak MiB | empty run peak MiB | bytes per entry above the "
      "empty run | aim | tool peak MiB |\n"
      "|---|---|---|---|---|---|---|\n");
  for (const MemoryRow& row : rows) {
    const double per_entry =
        (row.result.ours_peak_kilobytes - row.fixed_peak_kilobytes) * 1024.0 / row.entries;
    std::printf("| %s | %ju | %.1f | %.1f | %.0f | %s | %.1f |\n", row.name.c_str(), row.entries,
                row.result.ours_peak_kilobytes / 1024.0, row.fixed_peak_kilobytes / 1024.0,
                per_entry, Verdict(row.aim_bytes_per_entry, per_entry, "%.0f").c_str(),
                row.result.tool_peak_kilobytes / 1024.0);
  }
}

// Bytes that are either random (they do not compress) or repetitive text.
class ContentSource {
 public:
  std::uint64_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }

  void Fill(std::string& bytes, bool random) {
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
      const std::uint64_t value = random ? Next() : 0x2e74786574206e65ull + (i / 64 % 7);
      for (std::size_t b = 0; b < 8 && i + b < bytes.size(); ++b) {
        bytes[i + b] = static_cast<char>(value >> (8 * b));
      }
    }
  }

 private:
  std::uint64_t state_ = 88172645463325252ull;
};

// `folders` folders of `files` files each, of sizes from `smallest` to `largest` bytes; every
// `text_every`-th file is text, the others random.
std::uintmax_t MakeTree(const fs::path& tree, int folders, int files, std::size_t smallest,
                        std::size_t largest, int text_every) {
  ContentSource source;
  std::uintmax_t total = 0;
  std::string bytes;
  for (int folder = 0; folder < folders; ++folder) {
    const fs::path directory =
        tree / ("runtimes" + std::to_string(folder / 20)) / ("lib" + std::to_string(folder));
    fs::create_directories(directory);
    for (int file = 0; file < files; ++file) {
      bytes.resize(smallest + source.Next() % (largest - smallest + 1));
      source.Fill(bytes, file % text_every != 0);
      std::ofstream(directory / ("Orbenit.Module" + std::to_string(file) + ".dll"),
                    std::ios::binary)
          .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      total += bytes.size();
    }
  }
  return total;
}

void MakeFile(const fs::path& path, std::uintmax_t size) {
  ContentSource source;
  std::string bytes(1 << 20, '\0');
  std::ofstream file(path, std::ios::binary);
  for (std::uintmax_t written = 0; written < size; written += bytes.size()) {
    source.Fill(bytes, true);
    file.write(bytes.data(), static_cast<std::streamsize>(
                                 std::min<std::uintmax_t>(bytes.size(), size - written)));
  }
}

// A folder path of 63 characters (as long as the program's own version folder), or longer when
// the work folder itself is long.
fs::path LongFolder(const fs::path& work) {
  const std::string base = (work / "Orbenit/TJ5/Fendrel").string() + "/";
  const std::size_t padding = base.size() + 5 < 63 ? 63 - base.size() - 4 : 1;
  return base + "2.1." + std::string(padding, '0');
}

// The file server of this folder, for the lifetime of the object.
class FileServer {
 public:
  explicit FileServer(const fs::path& root) {
    int output[2];
    if (pipe(output) != 0) Fail("pipe failed");
    pid_ = Spawn({"python3", ORBENIT_BENCH_FILE_SERVER, "--root", root.string()}, output[1]);
    close(output[1]);
    char c = 0;
    while (read(output[0], &c, 1) == 1 && c != '\n') port_.push_back(c);
    close(output[0]);
    if (port_.empty()) {
      Stop();
      Fail("the file server did not start");
    }
  }
  FileServer(const FileServer&) = delete;
  FileServer& operator=(const FileServer&) = delete;
  ~FileServer() { Stop(); }

  std::string Url(const std::string& name) const {
    return "http://127.0.0.1:" + port_ + "/" + name;
  }

 private:
  void Stop() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

  pid_t pid_ = -1;
  std::string port_;
};

// An archive without entries: its end record alone.
void MakeEmptyArchive(const fs::path& path) {
  std::ofstream(path, std::ios::binary) << std::string("PK\x05\x06", 4) << std::string(18, '\0');
}

void RunTable(const fs::path& work) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();

  const fs::path tree = work / "tree";
  const std::uintmax_t tree_bytes = MakeTree(tree, 40, 50, 4096, 245 * 1024, 3);
  const fs::path small = LongFolder(work);
  MakeTree(small, 200, 100, 100, 4000, 3);
  // 200,000 files of at most 100 bytes in 2,000 folders below 100 more: the archive holds
  // 202,100 entries.
  const fs::path many = work / "many";
  MakeTree(many, 2000, 100, 0, 100, 3);
  const fs::path empty_folder = work / "empty";
  fs::create_directories(empty_folder);
  const fs::path one_file = work / "one" / "big.bin";
  fs::create_directories(one_file.parent_path());
  MakeFile(one_file, std::uintmax_t{1} << 30);
  const fs::path served = work / "served";
  fs::create_directories(served);
  MakeFile(served / "files.zip", 500'000'000);
  const fs::path tree_zip = work / "tree.zip";
  const fs::path small_zip = work / "small.zip";
  const fs::path many_zip = work / "many.zip";
  const fs::path empty_zip = work / "empty.zip";
  RunQuietly("cd " + Quoted(tree) + " && zip -qr " + Quoted(tree_zip) + " .");
  RunQuietly("cd " + Quoted(small) + " && zip -qr " + Quoted(small_zip) + " .");
  RunQuietly("cd " + Quoted(many) + " && zip -qr " + Quoted(many_zip) + " .");
  MakeEmptyArchive(empty_zip);
  std::printf(
      "tree: 2000 files, %.0f MB (zip %.0f MB); small files: 20000 under %s (%zu "
      "characters, zip %.0f MB); many entries: 200000 files of at most 100 bytes in 2100 "
      "folders (zip %.0f MB)\n\n",
      tree_bytes / 1e6, fs::file_size(tree_zip) / 1e6, small.c_str(), small.string().size(),
      fs::file_size(small_zip) / 1e6, fs::file_size(many_zip) / 1e6);

  auto md5sum = [](const fs::path& folder) -> Command {
    return {"sh", "-c", "find " + Quoted(folder) + " -type f -print0 | xargs -0 md5sum >/dev/null"};
  };
  const fs::path unpacked = work / "unpacked";
  const auto remove_unpacked = [&] { fs::remove_all(unpacked); };
  auto unpack = [&](const fs::path& archive) -> Command {
    return {self, "unpack", archive.string(), unpacked.string()};
  };
  auto unzip = [&](const fs::path& archive) -> Command {
    return {"unzip", "-o", "-q", archive.string(), "-d", unpacked.string()};
  };
  const fs::path downloaded = work / "downloaded.zip";
  const auto remove_downloaded = [&] { fs::remove(downloaded); };
  const FileServer server(served);

  PrintHeader();
  const std::vector<Case> cases = {
      {"checksum, 2000 files, 255 MB, vs md5sum",
       {self, "checksum", tree.string()},
       md5sum(tree),
       [] {},
       0.93},
      {"checksum, 20000 small files under a 63-character folder, vs md5sum",
       {self, "checksum", small.string()},
       md5sum(small),
       [] {},
       0.85},
      {"checksum, one 1 GiB file, vs md5sum",
       {self, "checksum", one_file.parent_path().string()},
       md5sum(one_file.parent_path()),
       [] {},
       0.93},
      {"unpacking the 255 MB tree, vs unzip -o -q", unpack(tree_zip), unzip(tree_zip),
       remove_unpacked, 0.25},
      {"unpacking the 20000 small files, vs unzip -o -q", unpack(small_zip), unzip(small_zip),
       remove_unpacked, 0.75},
      {"download of 500 MB over loopback, vs curl -s -o",
       {self, "download", server.Url("files.zip"), downloaded.string()},
       {"curl", "-s", "-o", downloaded.string(), server.Url("files.zip")},
       remove_downloaded,
       0.65},
  };
  for (const Case& c : cases) MeasureCase(c);
  const Result many_checksum = MeasureCase(
      {"checksum, 200000 files, vs md5sum", {self, "checksum", many.string()}, md5sum(many)});
  const Result many_unpacked = MeasureCase({"unpacking 202100 entries, vs unzip -o -q",
                                            unpack(many_zip), unzip(many_zip), remove_unpacked});
  std::printf("\nmedians of %d pairs; CPU is user plus system time\n", kPairs);

  remove_unpacked();
  const long checksum_fixed = FixedPeakKilobytes({self, "checksum", empty_folder.string()});
  const long unpack_fixed = FixedPeakKilobytes(unpack(empty_zip));
  PrintMemoryRows({{"checksum, files", 200'000, many_checksum, checksum_fixed, 250},
                   {"unpacking, entries", 202'100, many_unpacked, unpack_fixed, 400}});
  std::printf(
      "\npeak: the highest of the %d runs; empty run: the median of 3 runs of ours on "
      "an empty folder or an archive without entries\n",
      kPairs);
}

// A fresh folder below `parent` for the data of one table, removed again in every case.
int RunTableIn(const fs::path& parent) {
  std::string pattern = (parent / "orbenit-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) Fail("cannot create a folder in " + parent.string());
  const fs::path work = pattern;
  try {
    RunTable(work);
  } catch (...) {
    fs::remove_all(work);
    throw;
  }
  fs::remove_all(work);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  // A measured run of ours starts as the program does; the table itself starts the tools with
  // the environment it was given.
  if (arguments.size() > 1) Runtime::PinLocalTimeZone();
  try {
    if (arguments.size() == 2 && arguments[0] == "checksum") {
      Orbenit::Platform::CheckSum::Calculator::DirectoryCheckSum::Calculate(arguments[1], {}, {});
      return 0;
    }
    if (arguments.size() == 3 && arguments[0] == "unpack") {
      Runtime::ExtractZipToDirectory(arguments[1], arguments[2]);
      return 0;
    }
    if (arguments.size() == 3 && arguments[0] == "download") {
      Runtime::HttpClientFactory(nullptr).CreateClient()->GetToFile(arguments[1], arguments[2], {});
      return 0;
    }
    if (arguments.size() <= 1 && (arguments.empty() || arguments[0][0] != '-')) {
      return RunTableIn(arguments.empty() ? fs::temp_directory_path() : fs::path(arguments[0]));
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "OrbenitBench: %s\n", error.what());
    return 1;
  }
  std::fprintf(stderr,
               "usage: OrbenitBench [parent-folder] | checksum FOLDER | unpack ARCHIVE FOLDER | "
               "download URL FILE\n");
  return 2;
}
