#include "SetupProgram.h"

#include <utility>

#include "Runtime/CancellationToken.h"
#include "SetupConsts.h"
#include "WebSetups/WebSetupChannel.h"
#include "WebSetups/WebSetupChannelLogging.h"
#include "WebSetups/WebSetupSessionFactory.h"

namespace Orbenit::Platform::Product::Setup {
namespace {

// The categories of the loggers of a class: the class's full name.
constexpr const char* kFendrelCommandsCategory = "Orbenit.Platform.Product.Setup.FendrelCommands";
constexpr const char* kToolInstallerCategory = "Orbenit.Platform.Product.Setup.ToolInstaller";
constexpr const char* kWebSetupSessionCategory =
    "Orbenit.Platform.Product.Setup.WebSetups.WebSetupSession";

}  // namespace

std::int32_t SetupProgram::Execute(std::shared_ptr<const Args::InstallArgs> install_args,
                                   std::shared_ptr<Runtime::ILoggerFactory> logger_factory) {
  // Deliberately never destroyed: the services live until the process ends, since the session's
  // listening and an SDK task that was not awaited may still use them after Handle has returned.
  const auto* services =
      new SetupServices(ConfigureService(std::move(install_args), std::move(logger_factory)));
  // Nothing outside the workflow can cancel a run.
  return services->install_args_handler->Handle(Runtime::CancellationToken::None());
}

SetupServices SetupProgram::ConfigureService(
    std::shared_ptr<const Args::InstallArgs> install_args,
    std::shared_ptr<Runtime::ILoggerFactory> logger_factory) {
  return ConfigureService(std::move(install_args), std::move(logger_factory),
                          SetupConsts::WebSetupUrl());
}

SetupServices SetupProgram::ConfigureService(
    std::shared_ptr<const Args::InstallArgs> install_args,
    std::shared_ptr<Runtime::ILoggerFactory> logger_factory, const std::string& web_setup_url) {
  SetupServices services;
  // Both arguments are moved into the struct, so from here on only the fields may be used; the
  // parameters are left null.
  services.install_args = std::move(install_args);
  services.logger_factory = std::move(logger_factory);
  // Has to run before the tool installer and the session factory are made: they are given the
  // pointers that this call sets, which would still be null.
  AddClient(services, web_setup_url);
  services.fendrel_commands = std::make_shared<FendrelCommands>(
      services.logger_factory->CreateLogger(kFendrelCommandsCategory));
  services.tool_installer = std::make_shared<ToolInstaller>(
      services.http_client_factory, services.logger_factory->CreateLogger(kToolInstallerCategory));
  services.web_setup_session_factory = std::make_shared<WebSetups::WebSetupSessionFactory>(
      services.web_setup_client, services.logger_factory->CreateLogger(kWebSetupSessionCategory));
  // Comes last because it takes what the steps above have stored, the tool installer and the
  // session factory included.
  services.install_args_handler = std::make_shared<InstallArgsHandler>(
      services.install_args, services.logger_factory, services.fendrel_commands,
      services.web_setup_session_factory, services.tool_installer);
  return services;
}

void SetupProgram::AddClient(SetupServices& services, const std::string& web_setup_url) {
  WebSetups::WebSetupChannelLogging::Route(services.logger_factory);
  services.web_setup_client = std::make_shared<WebSetups::WebSetupServiceSessionApiClient>(
      WebSetups::WebSetupChannel::Create(web_setup_url));
  services.http_client_factory =
      std::make_shared<Runtime::HttpClientFactory>(services.logger_factory);
}

}  // namespace Orbenit::Platform::Product::Setup
