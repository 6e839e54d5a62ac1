#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Orbenit.Platform.Installer.Base/AgentTypes.h"
#include "Runtime/Version.h"

namespace Orbenit::Platform::Product::Setup {

// Settings selected by the build's environment, and two lookups on the machine.
class SetupConsts {
 public:
  using AgentTypes = Installer::Base::AgentTypes;

  // The web setup service, "https://host/" (the address of the gRPC channel).
  static std::string WebSetupUrl();
  // The approval page, "https://host" without a "/" at its end.
  static std::string WebSetupWebUrl();
  // The customer account page that lists the user's products.
  static std::string OrbenitAccount();
  // "OrbenitSetup.log", or "OrbenitSetup(Dev).log" / "OrbenitSetup(Test).log".
  static std::string LogFileName();
  // "HelpSetup.txt", or "HelpSetup(Dev).txt" / "HelpSetup(Test).txt".
  static std::string HelpFileName();
  // The quality of a new session when -q is not given: 100 in Dev and Test, 1000 in Prod.
  static std::int32_t Quality();

  // The same values for a given environment; std::out_of_range for a value outside the three.
  static std::string WebSetupUrl(AgentTypes agent_type);
  static std::string WebSetupWebUrl(AgentTypes agent_type);
  static std::string OrbenitAccount(AgentTypes agent_type);
  static std::string LogFileName(AgentTypes agent_type);
  static std::string HelpFileName(AgentTypes agent_type);
  static std::int32_t Quality(AgentTypes agent_type);

  // The base name of Fendrel's executable, from the `run` property of the version folder's
  // "fendrel.json"; "Orbenit.Platform.Deployment.Fendrel" when it names none.
  static std::string GetRunFendrel(const std::filesystem::path& fendrel_folder);

  // The installed .NET SDK versions, highest first: from "dotnet --list-sdks", or from the SDK
  // folder listing when that fails.
  static std::vector<Runtime::Version> GetInstalledSdks();

  // The folder "dotnet" under "ProgramW6432", or under the Program Files folder when that
  // variable is not set: where the SDKs are installed.
  static std::filesystem::path DotnetFolder();
};

}  // namespace Orbenit::Platform::Product::Setup
