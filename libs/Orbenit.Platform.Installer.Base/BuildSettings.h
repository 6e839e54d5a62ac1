#pragma once

#include <string_view>

#include "Orbenit.Platform.Installer.Base/AgentTypes.h"

// The settings compiled into a build. Their definitions come from a source that CMake generates
// (cmake/BuildSettings.cpp.in); every program links exactly one of them.
namespace Orbenit::Platform::Installer::Base::BuildSettings {

AgentTypes AgentType();
std::string_view WebSetupUrl(AgentTypes agent_type);
std::string_view WebSetupWebUrl(AgentTypes agent_type);
std::string_view AccountUrl(AgentTypes agent_type);
// The installer's own four-part version number, for example 3.4.1.1057.
std::string_view SetupVersion();
// The runtime identifier sent to the web setup service, for example win-x64.
std::string_view RuntimeIdentifier();

}  // namespace Orbenit::Platform::Installer::Base::BuildSettings
