#include <gtest/gtest.h>

#include "Orbenit.Platform.Installer.Base/SetupUtils.h"
#include "TestFolder.h"

namespace Orbenit::Platform::Installer::Base {
namespace {

TEST(SetupUtilsTest, RootFolderPerEnvironment) {
  TestSupport::ScopedEnvironment environment;
  environment.Set("XDG_DATA_HOME", "/data/home");
  EXPECT_EQ(SetupUtils::GetOrbenRoot(AgentTypes::Prod), "/data/home/Orbenit");
  EXPECT_EQ(SetupUtils::GetOrbenRoot(AgentTypes::Test), "/data/home/OrbenitTest");
  EXPECT_EQ(SetupUtils::GetOrbenRoot(AgentTypes::Dev), "/data/home/OrbenitDev");
  EXPECT_EQ(SetupUtils::GetOrbenRoot(), SetupUtils::GetOrbenRoot(SetupUtils::GetAgentType()));
}

TEST(SetupUtilsTest, RootFolderWithoutXdgDataHomeLiesBelowHome) {
  TestSupport::ScopedEnvironment environment;
  environment.Unset("XDG_DATA_HOME");
  environment.Set("HOME", "/home/someone");
  EXPECT_EQ(SetupUtils::GetOrbenRoot(AgentTypes::Prod), "/home/someone/.local/share/Orbenit");
}

TEST(SetupUtilsTest, RelativeXdgDataHomeIsIgnored) {
  TestSupport::ScopedEnvironment environment;
  environment.Set("XDG_DATA_HOME", "data/home");
  environment.Set("HOME", "/home/someone");
  EXPECT_EQ(SetupUtils::GetOrbenRoot(AgentTypes::Prod), "/home/someone/.local/share/Orbenit");
}

}  // namespace
}  // namespace Orbenit::Platform::Installer::Base
