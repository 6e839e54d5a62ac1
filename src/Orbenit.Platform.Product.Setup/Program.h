#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Args/InstallArgs.h"
#include "Runtime/Logging.h"

namespace Orbenit::Platform::Product::Setup {

// The start and the end of every run: the command line, the help file, the log file and the
// exit code.
class Program {
 public:
  // What runs the installation once the command line is parsed: SetupProgram::Execute in the
  // program, something smaller in tests.
  using ExecuteFunction = std::function<std::int32_t(std::shared_ptr<const Args::InstallArgs>,
                                                     std::shared_ptr<Runtime::ILoggerFactory>)>;

  // Runs the whole program; yields the exit code (0 or -1). Never throws.
  static int Main(const std::vector<std::string>& args);
  static int Main(const std::vector<std::string>& args, const ExecuteFunction& execute);

  // The parsed command line; nothing when the arguments asked for help, which has then been
  // answered by appending the help text to the help file. Throws std::invalid_argument for an
  // invalid command line and std::runtime_error when the help file cannot be written.
  static std::shared_ptr<Args::InstallArgs> GetInstallArgs(const std::vector<std::string>& args);
};

}  // namespace Orbenit::Platform::Product::Setup
