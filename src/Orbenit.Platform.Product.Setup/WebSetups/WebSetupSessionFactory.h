#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Runtime/Logging.h"
#include "WebSetups/IWebSetupSessionFactory.h"
#include "WebSetups/WebSetupServiceSessionApiClient.h"
#include "WebSetups/WebSetupSession.h"

namespace Orbenit::Platform::Product::Setup::WebSetups {

// Opens sessions with "CreateSession". The logger is the one for sessions, with the category
// "Orbenit.Platform.Product.Setup.WebSetups.WebSetupSession"; every session gets it.
class WebSetupSessionFactory : public IWebSetupSessionFactory {
 public:
  WebSetupSessionFactory(std::shared_ptr<WebSetupServiceSessionApiClient> client,
                         std::shared_ptr<Runtime::ILogger> logger,
                         WebSetupSession::Pauses pauses = WebSetupSession::Pauses::Default());

  // Fails with the call's RpcException when "CreateSession" fails; nothing is logged here.
  std::shared_ptr<IWebSetupSession> Start(std::int32_t quality,
                                          const std::optional<std::string>& version,
                                          const Runtime::CancellationToken& token) override;

 private:
  std::shared_ptr<WebSetupServiceSessionApiClient> client_;
  std::shared_ptr<Runtime::ILogger> logger_;
  WebSetupSession::Pauses pauses_;
};

}  // namespace Orbenit::Platform::Product::Setup::WebSetups
