#include "SetupProgram.h"

namespace Orbenit::Platform::Product::Setup {

std::int32_t SetupProgram::Execute(std::shared_ptr<const Args::InstallArgs> /*install_args*/,
                                   std::shared_ptr<Runtime::ILoggerFactory> /*logger_factory*/) {
  return 0;
}

}  // namespace Orbenit::Platform::Product::Setup
