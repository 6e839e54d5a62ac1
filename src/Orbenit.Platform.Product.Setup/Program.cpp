#include "Program.h"

namespace Orbenit::Platform::Product::Setup {

int Program::Main(const std::vector<std::string>& /*args*/) { return 0; }

std::shared_ptr<Args::InstallArgs> Program::GetInstallArgs(
    const std::vector<std::string>& /*args*/) {
  return std::make_shared<Args::InstallArgs>();
}

}  // namespace Orbenit::Platform::Product::Setup
