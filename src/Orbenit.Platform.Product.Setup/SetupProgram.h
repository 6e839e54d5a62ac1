#pragma once

#include <cstdint>
#include <memory>

#include "Args/InstallArgs.h"
#include "Runtime/Logging.h"

namespace Orbenit::Platform::Product::Setup {

// Builds every long-lived object of the run once and runs the installation workflow.
class SetupProgram {
 public:
  // Yields the workflow's result, 0 or -1.
  static std::int32_t Execute(std::shared_ptr<const Args::InstallArgs> install_args,
                              std::shared_ptr<Runtime::ILoggerFactory> logger_factory);
};

}  // namespace Orbenit::Platform::Product::Setup
