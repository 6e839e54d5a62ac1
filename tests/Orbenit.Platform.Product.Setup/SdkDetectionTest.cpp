#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "Runtime/Environment.h"
#include "SdkMatch.h"
#include "SdkTestMachine.h"
#include "SetupConsts.h"

namespace Orbenit::Platform::Product::Setup {
namespace {

using Runtime::Version;

std::vector<std::string> Texts(const std::vector<Version>& versions) {
  std::vector<std::string> texts;
  for (const Version& version : versions) texts.push_back(version.ToString());
  return texts;
}

struct ListingCase {
  std::string name;
  std::string output;
  std::vector<std::string> expected;
};

class SdkListingTest : public ::testing::TestWithParam<ListingCase> {};

TEST_P(SdkListingTest, ReadsTheCommandOutput) {
  TestSupport::SdkTestMachine machine;
  machine.InstallDotnet(GetParam().output);
  // A folder that the command route must not consult.
  machine.AddSdkFolder("7.0.100");

  EXPECT_EQ(Texts(SetupConsts::GetInstalledSdks()), GetParam().expected);
  EXPECT_EQ(TestSupport::SdkTestMachine::ReadLines(machine.Bin() / "dotnet.args"),
            std::vector<std::string>{"--list-sdks"});
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, SdkListingTest,
    ::testing::Values(
        ListingCase{"HighestFirstAndPreviewCut",
                    "8.0.100 [/usr/share/dotnet/sdk]\r\n"
                    "9.0.100-preview.1.24101.2 [/usr/share/dotnet/sdk]\r\n",
                    {"9.0.100", "8.0.100"}},
        ListingCase{"PreviewAndReleaseOnce",
                    "8.0.100-rc.1.23455.8 [/sdk]\r\n8.0.100 [/sdk]\r\n",
                    {"8.0.100"}},
        ListingCase{"LineFeedAloneIsNoLineEnd", "8.0.100 [/sdk]\n9.0.100 [/sdk]\n", {"8.0.100"}},
        ListingCase{"LeadingBlanksAndNoFinalLineEnd",
                    "  8.0.101   [/sdk]\r\n6.0.400",
                    {"8.0.101", "6.0.400"}},
        ListingCase{"NonVersionsSkipped",
                    "8 [/sdk]\r\nWelcome to .NET\r\n   \r\n\r\n8.0.100 [/sdk]\r\n"
                    "99999999999.0.1 [/sdk]\r\n",
                    {"8.0.100"}},
        ListingCase{"EmptyOutput", "", {}}, ListingCase{"BlankOutput", " \r\n\t\r\n", {}}),
    [](const ::testing::TestParamInfo<ListingCase>& info) { return info.param.name; });

TEST(SdkFolderListingTest, ListsVersionFoldersWhenTheCommandIsMissing) {
  TestSupport::SdkTestMachine machine;
  for (const char* name : {"8.0.100-rc.1.23455.8", "8.0.100", "9.0.100", "NuGetFallbackFolder"}) {
    machine.AddSdkFolder(name);
  }
  TestSupport::WriteFile(machine.SdkFolder() / "10.0.100", "a file, not an SDK");

  EXPECT_EQ(Texts(SetupConsts::GetInstalledSdks()),
            (std::vector<std::string>{"9.0.100", "8.0.100", "8.0.100"}));
}

TEST(SdkFolderListingTest, IsEmptyWithoutCommandAndFolder) {
  TestSupport::SdkTestMachine machine;
  EXPECT_TRUE(SetupConsts::GetInstalledSdks().empty());
}

TEST(SdkFolderListingTest, FallsBackToTheProgramFilesFolderWithoutProgramW6432) {
  TestSupport::SdkTestMachine machine;
  machine.Environment().Unset("ProgramW6432");
  EXPECT_EQ(SetupConsts::DotnetFolder(), Runtime::ProgramFilesFolder() / "dotnet");
  machine.Environment().Set("ProgramW6432", "/opt/pf");
  EXPECT_EQ(SetupConsts::DotnetFolder(), std::filesystem::path("/opt/pf/dotnet"));
}

TEST(SdkFolderListingTest, TakesAFileForNoFolderAndLetsItsOwnErrorsThrough) {
  {
    TestSupport::SdkTestMachine machine;
    TestSupport::WriteFile(machine.SdkFolder(), "");
    EXPECT_TRUE(SetupConsts::GetInstalledSdks().empty());
  }
  TestSupport::SdkTestMachine machine;
  // A link to itself: the folder cannot even be examined.
  std::filesystem::create_directories(machine.SdkFolder().parent_path());
  std::filesystem::create_symlink(machine.SdkFolder(), machine.SdkFolder());
  EXPECT_THROW(SetupConsts::GetInstalledSdks(), std::filesystem::filesystem_error);
}

TEST(SdkCommandTest, DoesNotWaitLongForACommandThatLingers) {
  TestSupport::SdkTestMachine machine;
  machine.InstallDotnet("8.0.100 [/sdk]\r\n");
  machine.Environment().Set("FAKE_DOTNET_LINGER", "10");

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Texts(SetupConsts::GetInstalledSdks()), std::vector<std::string>{"8.0.100"});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(1900));
  EXPECT_LT(elapsed, std::chrono::seconds(5));
}

struct MatchCase {
  std::string min_version;
  std::string installed;
  bool matches;
};

TEST(SdkMatchTest, NeedsTheSameMajorVersionAndNoOlderOne) {
  const std::vector<MatchCase> cases = {
      {"8.0.100", "8.0.100", true}, {"8.0.100", "8.0.101", true},  {"8.0.100", "8.0.403", true},
      {"8.0.100", "8.0.99", false}, {"8.0.100", "7.0.410", false}, {"8.0.100", "9.0.100", false},
      {"8.0", "8.0.0", true},       {"8.0", "8.0.412", true},      {"8.0.100", "8.0", false},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(SdkMatches(Version::Parse(c.min_version), Version::Parse(c.installed)), c.matches)
        << c.min_version << " / " << c.installed;
  }
}

}  // namespace
}  // namespace Orbenit::Platform::Product::Setup
