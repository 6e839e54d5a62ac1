#pragma once

#include <string>

#include "Orbenit.Platform.Installer.Base/AgentTypes.h"

namespace Orbenit::Platform::Installer::Base {

// Where the build belongs and where its per-user root folder lies.
class SetupUtils {
 public:
  // The environment the program was built for.
  static AgentTypes GetAgentType();

  // The per-user root folder of the build's environment: the local application-data folder
  // joined with "Orbenit", followed by the environment's name outside Prod. Not created here.
  static std::string GetOrbenRoot();
  static std::string GetOrbenRoot(AgentTypes agent_type);
};

}  // namespace Orbenit::Platform::Installer::Base
