/*
 * Turns an environment value into text and wraps that text in an error.
 */
#include "Orbenit.Platform.Installer.Base/AgentTypes.h"

namespace Orbenit::Platform::Installer::Base {

std::string AgentTypeName(AgentTypes agent_type) {
  switch (agent_type) {
    case AgentTypes::Dev:
      return "Dev";
    case AgentTypes::Test:
      return "Test";
    case AgentTypes::Prod:
      return "Prod";
  }
  // Reached by a value outside the enumeration, such as one cast from 7, which gives "7".
  return std::to_string(static_cast<std::int32_t>(agent_type));
}

std::out_of_range UnknownAgentType(AgentTypes agent_type) {
  return std::out_of_range("Unknown agent type: " + AgentTypeName(agent_type) +
                           " (Parameter 'agentType')");
}

}  // namespace Orbenit::Platform::Installer::Base
