#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "InstallationProgress/IStepProcess.h"
#include "Runtime/CancellationToken.h"

namespace Orbenit::Platform::Product::Setup::InstallationProgress {

// The progress of one installation on a 0 to 100 scale, divided into weighted steps.
class IProgress {
 public:
  virtual ~IProgress() = default;
  virtual void Start(const Runtime::CancellationToken& token) = 0;
  virtual std::shared_ptr<IStepProcess> StartStep(const std::string& step_name,
                                                  const std::string& unit_name, std::int32_t weight,
                                                  const Runtime::CancellationToken& token) = 0;
};

}  // namespace Orbenit::Platform::Product::Setup::InstallationProgress
