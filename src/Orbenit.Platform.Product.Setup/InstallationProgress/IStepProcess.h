#pragma once

#include <cstdint>

#include "Runtime/CancellationToken.h"

namespace Orbenit::Platform::Product::Setup::InstallationProgress {

// The progress within one installation step. Report and Skip may be called from any thread, also
// while another report of the same step is under way.
class IStepProcess {
 public:
  virtual ~IStepProcess() = default;
  // Sends the step's progress for current of max to the session, waits for it, then logs it.
  virtual void Report(std::int32_t current_value, std::int32_t max_value,
                      const Runtime::CancellationToken& token) = 0;
  // Logs a report as Report does but sends nothing: a newer report of the step took its place
  // before it was sent, and the session shows a level, so the older value is worth nothing.
  virtual void Skip(std::int32_t current_value, std::int32_t max_value) = 0;
};

}  // namespace Orbenit::Platform::Product::Setup::InstallationProgress
