/*
 * Pins down the names, quality values and web addresses that SetupConsts yields for an agent type.
 * One group of tests passes the agent type explicitly and compares with literals or address forms;
 * another checks that the calls without an argument agree with the agent type SetupUtils reports
 * for the build. A value outside the enumeration has to end in std::out_of_range.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <stdexcept>

#include "Orbenit.Platform.Installer.Base/SetupUtils.h"
#include "SetupConsts.h"

namespace Orbenit::Platform::Product::Setup {
namespace {

using Installer::Base::AgentTypes;

// "https://" and a host name (with an optional port), nothing more.
bool IsHttpsHost(const std::string& text) {
  // Searching with rfind from position 0 can match at the start alone, so this is a prefix test.
  // The scheme with no host after it is refused.
  const std::string scheme = "https://";
  if (text.rfind(scheme, 0) != 0 || text.size() == scheme.size()) return false;
  for (char c : text.substr(scheme.size())) {
    // The cast matters because isalnum is undefined for negative char values. A "/" is not in the
    // accepted set, so a path or a trailing slash makes the check fail.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != ':') {
      return false;
    }
  }
  return true;
}

TEST(SetupConstsTest, FileNamesAndQualityPerEnvironment) {
  struct Case {
    AgentTypes agent_type;
    const char* log_file;
    const char* help_file;
    std::int32_t quality;
  };
  for (const Case& c :
       {Case{AgentTypes::Prod, "OrbenitSetup.log", "HelpSetup.txt", 1000},
        Case{AgentTypes::Test, "OrbenitSetup(Test).log", "HelpSetup(Test).txt", 100},
        Case{AgentTypes::Dev, "OrbenitSetup(Dev).log", "HelpSetup(Dev).txt", 100}}) {
    EXPECT_EQ(SetupConsts::LogFileName(c.agent_type), c.log_file);
    EXPECT_EQ(SetupConsts::HelpFileName(c.agent_type), c.help_file);
    EXPECT_EQ(SetupConsts::Quality(c.agent_type), c.quality);
  }
}

TEST(SetupConstsTest, MembersFollowTheBuildsEnvironment) {
  AgentTypes built = Installer::Base::SetupUtils::GetAgentType();
  EXPECT_EQ(SetupConsts::LogFileName(), SetupConsts::LogFileName(built));
  EXPECT_EQ(SetupConsts::HelpFileName(), SetupConsts::HelpFileName(built));
  EXPECT_EQ(SetupConsts::Quality(), SetupConsts::Quality(built));
  EXPECT_EQ(SetupConsts::WebSetupUrl(), SetupConsts::WebSetupUrl(built));
  EXPECT_EQ(SetupConsts::WebSetupWebUrl(), SetupConsts::WebSetupWebUrl(built));
  EXPECT_EQ(SetupConsts::OrbenitAccount(), SetupConsts::OrbenitAccount(built));
}

TEST(SetupConstsTest, AddressesHaveTheirFormsAndHostsOfTheirOwn) {
  std::set<std::string> hosts;
  for (AgentTypes agent_type : {AgentTypes::Dev, AgentTypes::Test, AgentTypes::Prod}) {
    std::string service = SetupConsts::WebSetupUrl(agent_type);
    std::string approval = SetupConsts::WebSetupWebUrl(agent_type);
    std::string account = SetupConsts::OrbenitAccount(agent_type);
    ASSERT_FALSE(service.empty());
    EXPECT_EQ(service.back(), '/') << service;
    // IsHttpsHost refuses "/", so the final slash checked above is cut off first.
    EXPECT_TRUE(IsHttpsHost(service.substr(0, service.size() - 1))) << service;
    // The approval address is followed by "?token=" directly: no "/" may stand before it.
    EXPECT_TRUE(IsHttpsHost(approval)) << approval;
    const std::string path = "/personal-area-main/my-products";
    // Stops the test before the subtractions below could wrap around on a shorter address.
    ASSERT_GT(account.size(), path.size());
    EXPECT_EQ(account.substr(account.size() - path.size()), path) << account;
    EXPECT_TRUE(IsHttpsHost(account.substr(0, account.size() - path.size()))) << account;
    hosts.insert(service);
    hosts.insert(approval);
  }
  // Three agent types with two addresses each give six strings; a repeated one would collapse in
  // the set.
  EXPECT_EQ(hosts.size(), 6u);
}

TEST(SetupConstsTest, UnknownAgentTypeIsRejected) {
  const auto unknown = static_cast<AgentTypes>(7);
  try {
    SetupConsts::LogFileName(unknown);
    FAIL() << "no error";
  } catch (const std::out_of_range& error) {
    // Compares the start of the message, so further text may follow the number.
    EXPECT_EQ(std::string(error.what()).rfind("Unknown agent type: 7", 0), 0u) << error.what();
  }
  EXPECT_THROW(SetupConsts::HelpFileName(unknown), std::out_of_range);
  EXPECT_THROW(SetupConsts::Quality(unknown), std::out_of_range);
  EXPECT_THROW(SetupConsts::WebSetupUrl(unknown), std::out_of_range);
  EXPECT_THROW(SetupConsts::WebSetupWebUrl(unknown), std::out_of_range);
  EXPECT_THROW(SetupConsts::OrbenitAccount(unknown), std::out_of_range);
}

}  // namespace
}  // namespace Orbenit::Platform::Product::Setup
