// Times the folder checksum beside md5sum over the same files, and the unpacking of a zip
// archive beside `unzip -o` of the same archive, each in a child process of its own so that its
// peak memory can be read. Usage: OrbenitBench [work-folder]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>

#include "Orbenit.Platform.CheckSum.Calculator/DirectoryCheckSum.h"
#include "Runtime/ZipArchive.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 50;
constexpr int kFilesPerFolder = 50;
constexpr int kRuns = 3;

struct Measurement {
  double seconds = 0;
  long peak_kilobytes = 0;
};

// Runs `work` in a child process; the fastest of kRuns runs, and the largest peak memory.
Measurement Measure(const std::function<void()>& work) {
  Measurement best{1e300, 0};
  for (int run = 0; run < kRuns; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
      try {
        work();
      } catch (const std::exception& error) {
        std::fprintf(stderr, "failed: %s\n", error.what());
        _exit(1);
      }
      _exit(0);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "a measured run failed\n");
      std::exit(1);
    }
    best.seconds = std::min(best.seconds, elapsed.count());
    best.peak_kilobytes = std::max(best.peak_kilobytes, usage.ru_maxrss);
  }
  return best;
}

Measurement MeasureCommand(const std::string& command) {
  return Measure([&] { execl("/bin/sh", "sh", "-c", command.c_str(), nullptr); });
}

void Run(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "command failed: %s\n", command.c_str());
    std::exit(1);
  }
}

// A few thousand files, half of them random bytes and half compressible text, of varied sizes.
std::uintmax_t MakeTree(const fs::path& tree) {
  std::uint64_t state = 88172645463325252ull;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  std::uintmax_t total = 0;
  std::string bytes;
  for (int folder = 0; folder < kFolders; ++folder) {
    const fs::path directory = tree / ("folder" + std::to_string(folder));
    fs::create_directories(directory);
    for (int file = 0; file < kFilesPerFolder; ++file) {
      const std::size_t size = 4096 + next() % (160 * 1024);
      bytes.resize(size);
      const bool random = file % 2 == 0;
      for (std::size_t i = 0; i < size; i += 8) {
        std::uint64_t value = random ? next() : 0x2e74786574206e65ull + (i / 64 % 7);
        for (std::size_t b = 0; b < 8 && i + b < size; ++b) bytes[i + b] = char(value >> (8 * b));
      }
      std::ofstream(directory / ("file" + std::to_string(file) + ".bin"), std::ios::binary)
          .write(bytes.data(), static_cast<std::streamsize>(size));
      total += size;
    }
  }
  return total;
}

void Report(const char* what, const Measurement& ours, const Measurement& theirs, const char* tool,
            double aim) {
  std::printf("%-10s ours %.3f s (peak %ld KiB), %s %.3f s: ratio %.2f (aim <= %.1f)\n", what,
              ours.seconds, ours.peak_kilobytes, tool, theirs.seconds,
              ours.seconds / theirs.seconds, aim);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "orbenit-bench";
  fs::remove_all(work);
  const fs::path tree = work / "tree";
  const std::uintmax_t total = MakeTree(tree);
  std::printf("tree: %d files, %.1f MB\n", kFolders * kFilesPerFolder, total / 1e6);

  Run("cd '" + tree.string() + "' && find . -type f -print0 | xargs -0 cat > /dev/null");
  const Measurement md5sum = MeasureCommand(
      "cd '" + tree.string() + "' && find . -type f -print0 | xargs -0 md5sum > /dev/null");
  const Measurement checksum = Measure([&] {
    Orbenit::Platform::CheckSum::Calculator::DirectoryCheckSum::Calculate(tree.string(), {}, {});
  });
  Report("checksum", checksum, md5sum, "md5sum", 1.2);

  const fs::path big = work / "big.zip";
  const fs::path small = work / "small.zip";
  Run("cd '" + tree.string() + "' && zip -qr '" + big.string() + "' .");
  Run("cd '" + tree.string() + "' && zip -qr '" + small.string() + "' folder0 folder1");
  const Measurement unzip =
      MeasureCommand("unzip -oq '" + big.string() + "' -d '" + (work / "by-unzip").string() + "'");
  const Measurement unpack = Measure([&] { Runtime::ExtractZipToDirectory(big, work / "by-us"); });
  const Measurement unpack_small =
      Measure([&] { Runtime::ExtractZipToDirectory(small, work / "by-us-small"); });
  Report("unpacking", unpack, unzip, "unzip -o", 1.3);
  std::printf("unpacking peak memory: %ld KiB for %.1f MB, %ld KiB for %.1f MB\n",
              unpack_small.peak_kilobytes, fs::file_size(small) / 1e6, unpack.peak_kilobytes,
              fs::file_size(big) / 1e6);
  fs::remove_all(work);
  return 0;
}
