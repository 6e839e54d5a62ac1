/*
 * Turns the build's environment into addresses, file names and a default quality. The overloads
 * without a parameter ask SetupUtils for the environment and forward it to their namesakes, which
 * hold the choice itself, so a rule changes in one place. Addresses come from BuildSettings, while
 * the file names and qualities are decided here.
 */
#include "SetupConsts.h"

#include "Orbenit.Platform.Installer.Base/BuildSettings.h"
#include "Orbenit.Platform.Installer.Base/SetupUtils.h"

namespace Orbenit::Platform::Product::Setup {
namespace {

namespace BuildSettings = Installer::Base::BuildSettings;
using Installer::Base::SetupUtils;

// Only Prod gets the bare name, so its files stay apart from those of Dev and Test builds run in
// the same folder.
std::string FileNameFor(SetupConsts::AgentTypes agent_type, const std::string& stem,
                        const std::string& extension) {
  switch (agent_type) {
    case SetupConsts::AgentTypes::Dev:
    case SetupConsts::AgentTypes::Test:
      return stem + "(" + Installer::Base::AgentTypeName(agent_type) + ")" + extension;
    case SetupConsts::AgentTypes::Prod:
      return stem + extension;
  }
  // Reached only by a number cast to the enum. Without a default label, compilers can warn about a
  // new environment that has no case yet.
  throw Installer::Base::UnknownAgentType(agent_type);
}

}  // namespace

std::string SetupConsts::WebSetupUrl() { return WebSetupUrl(SetupUtils::GetAgentType()); }
std::string SetupConsts::WebSetupWebUrl() { return WebSetupWebUrl(SetupUtils::GetAgentType()); }
std::string SetupConsts::OrbenitAccount() { return OrbenitAccount(SetupUtils::GetAgentType()); }
std::string SetupConsts::LogFileName() { return LogFileName(SetupUtils::GetAgentType()); }
std::string SetupConsts::HelpFileName() { return HelpFileName(SetupUtils::GetAgentType()); }
std::int32_t SetupConsts::Quality() { return Quality(SetupUtils::GetAgentType()); }

std::string SetupConsts::WebSetupUrl(AgentTypes agent_type) {
  return std::string(BuildSettings::WebSetupUrl(agent_type));
}

std::string SetupConsts::WebSetupWebUrl(AgentTypes agent_type) {
  return std::string(BuildSettings::WebSetupWebUrl(agent_type));
}

std::string SetupConsts::OrbenitAccount(AgentTypes agent_type) {
  return std::string(BuildSettings::AccountUrl(agent_type));
}

std::string SetupConsts::LogFileName(AgentTypes agent_type) {
  return FileNameFor(agent_type, "OrbenitSetup", ".log");
}

std::string SetupConsts::HelpFileName(AgentTypes agent_type) {
  return FileNameFor(agent_type, "HelpSetup", ".txt");
}

// A new environment needs its case both here and in FileNameFor, since each switch refuses values
// it does not list.
std::int32_t SetupConsts::Quality(AgentTypes agent_type) {
  switch (agent_type) {
    case AgentTypes::Dev:
    case AgentTypes::Test:
      return 100;
    case AgentTypes::Prod:
      return 1000;
  }
  throw Installer::Base::UnknownAgentType(agent_type);
}

}  // namespace Orbenit::Platform::Product::Setup
