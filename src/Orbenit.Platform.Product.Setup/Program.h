#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Args/InstallArgs.h"

namespace Orbenit::Platform::Product::Setup {

// The start and the end of every run: the command line, the help file, the log file and the
// exit code.
class Program {
 public:
  // Runs the whole program; yields the exit code (0 or -1).
  static int Main(const std::vector<std::string>& args);

  // The parsed command line; nothing when the arguments asked for help, which has then been
  // answered. Throws std::invalid_argument for an invalid command line.
  static std::shared_ptr<Args::InstallArgs> GetInstallArgs(const std::vector<std::string>& args);
};

}  // namespace Orbenit::Platform::Product::Setup
