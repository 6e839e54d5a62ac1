#pragma once

#include <cstdint>

#include "Runtime/CancellationToken.h"

namespace Orbenit::Platform::Product::Setup::InstallationProgress {

// The progress within one installation step. Report may be called from any thread, also while
// another report of the same step is under way.
class IStepProcess {
 public:
  virtual ~IStepProcess() = default;
  virtual void Report(std::int32_t current_value, std::int32_t max_value,
                      const Runtime::CancellationToken& token) = 0;
};

}  // namespace Orbenit::Platform::Product::Setup::InstallationProgress
