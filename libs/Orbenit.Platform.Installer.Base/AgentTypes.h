#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace Orbenit::Platform::Installer::Base {

// The environment a build of the installer belongs to. It is fixed when the program is built.
enum class AgentTypes : std::int32_t {
  Dev = 0,
  Test = 1,
  Prod = 2,
};

// "Dev", "Test" or "Prod"; the number for a value without a name.
std::string AgentTypeName(AgentTypes agent_type);

// The error for an environment value outside the three: "Unknown agent type: " and its name.
std::out_of_range UnknownAgentType(AgentTypes agent_type);

}  // namespace Orbenit::Platform::Installer::Base
