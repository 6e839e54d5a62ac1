#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ProcessState.h"
#include "TestFolder.h"

namespace TestSupport {

// A machine of its own for one SDK test: PATH, TMPDIR, HOME and ProgramW6432 point into a fresh
// folder, and the fakes of tests/fakes (ORBENIT_FAKES_DIR) are put on PATH as the test needs them.
class SdkTestMachine {
 public:
  SdkTestMachine() {
    for (const char* folder : {"bin", "tmp", "home", "ProgramFiles"}) {
      std::filesystem::create_directories(folder_ / folder);
    }
    environment_.Set("PATH", Bin().string());
    environment_.Set("TMPDIR", (folder_ / "tmp").string());
    environment_.Set("HOME", (folder_ / "home").string());
    environment_.Set("ProgramW6432", ProgramFiles().string());
  }

  const std::filesystem::path& Root() const { return folder_.Path(); }
  std::filesystem::path Bin() const { return folder_ / "bin"; }
  std::filesystem::path Temp() const { return folder_ / "tmp"; }
  std::filesystem::path ProgramFiles() const { return folder_ / "ProgramFiles"; }
  std::filesystem::path SdkFolder() const { return ProgramFiles() / "dotnet" / "sdk"; }
  ScopedEnvironment& Environment() { return environment_; }

  // Copies the fake of that name into `folder` (PATH's folder by default) as `name`.
  static std::filesystem::path InstallFake(const std::string& fake,
                                           const std::filesystem::path& folder,
                                           const std::string& name) {
    std::filesystem::create_directories(folder);
    const std::filesystem::path target = folder / name;
    std::filesystem::copy_file(std::filesystem::path(ORBENIT_FAKES_DIR) / fake, target,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(target, std::filesystem::perms::owner_all);
    return target;
  }
  std::filesystem::path InstallFake(const std::string& fake, const std::string& name) {
    return InstallFake(fake, Bin(), name);
  }

  // Readies the route of a start elevated for the test's user: as root the program starts
  // directly; for any other user through pkexec, whose stand-in goes on PATH. True for the route
  // through pkexec.
  bool PrepareElevatedStart() {
    InstallFake("pkexec", "pkexec");
    return ::geteuid() != 0;
  }

  // A "dotnet" on PATH that prints exactly this text.
  void InstallDotnet(const std::string& output) {
    InstallFake("dotnet", "dotnet");
    WriteFile(Bin() / "dotnet.out", output);
  }

  void AddSdkFolder(const std::string& name) {
    std::filesystem::create_directories(SdkFolder() / name);
  }

  // The lines of a file, without their line ends.
  static std::vector<std::string> ReadLines(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }

  // Whether the process whose id the file holds has ended (or is only left to be reaped) within
  // two seconds.
  static bool ProcessEnds(const std::filesystem::path& pid_file) {
    return WaitUntilEnded(std::stoi(ReadLines(pid_file).at(0)), std::chrono::seconds(2));
  }

 private:
  TestFolder folder_;
  ScopedEnvironment environment_;
};

}  // namespace TestSupport
