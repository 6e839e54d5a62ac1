#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Runtime/CancellationToken.h"
#include "WebSetups/IWebSetupSession.h"

namespace Orbenit::Platform::Product::Setup::WebSetups {

class IWebSetupSessionFactory {
 public:
  virtual ~IWebSetupSessionFactory() = default;

  // Opens a session with "CreateSession"; its listening has already begun when it is yielded.
  virtual std::shared_ptr<IWebSetupSession> Start(std::int32_t quality,
                                                  const std::optional<std::string>& version,
                                                  const Runtime::CancellationToken& token) = 0;
};

}  // namespace Orbenit::Platform::Product::Setup::WebSetups
