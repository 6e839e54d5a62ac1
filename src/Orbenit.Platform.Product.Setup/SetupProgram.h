#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Args/InstallArgs.h"
#include "FendrelCommands.h"
#include "InstallArgsHandler.h"
#include "Runtime/HttpClient.h"
#include "Runtime/Logging.h"
#include "ToolInstaller.h"
#include "WebSetups/IWebSetupSessionFactory.h"
#include "WebSetups/WebSetupServiceSessionApiClient.h"

namespace Orbenit::Platform::Product::Setup {

// The single instances of one run, wired by hand in SetupProgram::ConfigureService in place of a
// general-purpose service container: each is built once and handed to the constructors that need
// it, and every logger among them comes from the run's one logger factory, so the log of a run,
// gRPC's and the HTTP client's lines included, ends up in one place.
struct SetupServices {
  std::shared_ptr<const Args::InstallArgs> install_args;
  std::shared_ptr<Runtime::ILoggerFactory> logger_factory;
  // Built by SetupProgram::AddClient: the client of the session service on its channel, and the
  // HTTP client factory that comes with it.
  std::shared_ptr<WebSetups::WebSetupServiceSessionApiClient> web_setup_client;
  std::shared_ptr<Runtime::HttpClientFactory> http_client_factory;
  std::shared_ptr<FendrelCommands> fendrel_commands;
  std::shared_ptr<ToolInstaller> tool_installer;
  std::shared_ptr<WebSetups::IWebSetupSessionFactory> web_setup_session_factory;
  std::shared_ptr<InstallArgsHandler> install_args_handler;
};

// Builds every long-lived object of the run once and runs the installation workflow.
class SetupProgram {
 public:
  // Yields the workflow's result, 0 or -1. Errors, those of building the services included, are
  // left to the caller.
  static std::int32_t Execute(std::shared_ptr<const Args::InstallArgs> install_args,
                              std::shared_ptr<Runtime::ILoggerFactory> logger_factory);

  static SetupServices ConfigureService(std::shared_ptr<const Args::InstallArgs> install_args,
                                        std::shared_ptr<Runtime::ILoggerFactory> logger_factory);
  // The same with the session service at another address than the build's, such as a stand-in
  // service's.
  static SetupServices ConfigureService(std::shared_ptr<const Args::InstallArgs> install_args,
                                        std::shared_ptr<Runtime::ILoggerFactory> logger_factory,
                                        const std::string& web_setup_url);

  // The client of the session service, on a channel to the address (SetupConsts::WebSetupUrl()
  // in a run) with the retry policy, and the HTTP client factory. Throws for an address that
  // does not parse.
  static void AddClient(SetupServices& services, const std::string& web_setup_url);
};

}  // namespace Orbenit::Platform::Product::Setup
