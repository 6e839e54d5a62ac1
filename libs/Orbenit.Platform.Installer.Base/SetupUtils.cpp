/*
 * Derives the per-user root folder from the environment compiled into the build, or from one the
 * caller names.
 */
#include "Orbenit.Platform.Installer.Base/SetupUtils.h"

#include "Orbenit.Platform.Installer.Base/BuildSettings.h"
#include "Runtime/Environment.h"

namespace Orbenit::Platform::Installer::Base {

AgentTypes SetupUtils::GetAgentType() { return BuildSettings::AgentType(); }

std::string SetupUtils::GetOrbenRoot() { return GetOrbenRoot(GetAgentType()); }

std::string SetupUtils::GetOrbenRoot(AgentTypes agent_type) {
  std::string name = "Orbenit";
  // Test gives "OrbenitTest" and Prod plain "Orbenit", so environments keep separate roots.
  if (agent_type != AgentTypes::Prod) {
    name += AgentTypeName(agent_type);
  }
  return (Runtime::LocalApplicationDataFolder() / name).string();
}

}  // namespace Orbenit::Platform::Installer::Base
