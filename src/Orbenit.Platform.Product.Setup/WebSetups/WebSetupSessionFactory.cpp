/*
 * Asks the service for a new session, then builds a WebSetupSession from the token and minimum
 * version in the answer and starts its listening before handing it out. The client, logger and
 * pauses are shared by the sessions it starts.
 */
#include "WebSetups/WebSetupSessionFactory.h"

#include "Orbenit.Platform.Installer.Base/BuildSettings.h"

namespace Orbenit::Platform::Product::Setup::WebSetups {

WebSetupSessionFactory::WebSetupSessionFactory(
    std::shared_ptr<WebSetupServiceSessionApiClient> client,
    std::shared_ptr<Runtime::ILogger> logger, WebSetupSession::Pauses pauses)
    : client_(std::move(client)), logger_(std::move(logger)), pauses_(pauses) {}

std::shared_ptr<IWebSetupSession> WebSetupSessionFactory::Start(
    std::int32_t quality, const std::optional<std::string>& version,
    const Runtime::CancellationToken& token) {
  V1::CreateSessionRequest request;
  request.set_quality(quality);
  // A missing version is sent as an empty text, the same as an empty one.
  request.set_version(version.value_or(""));
  request.add_rid(std::string(Installer::Base::BuildSettings::RuntimeIdentifier()));
  const V1::CreateSessionResponse response = client_->CreateSession(request, token);

  auto session = std::make_shared<WebSetupSession>(
      response.setup_token(), response.min_setup_version(), client_, logger_, pauses_);
  session->StartListening();
  return session;
}

}  // namespace Orbenit::Platform::Product::Setup::WebSetups
