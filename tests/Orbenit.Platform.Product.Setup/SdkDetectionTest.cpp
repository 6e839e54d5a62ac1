/*
 * Checks which .NET SDKs the setup finds and when one satisfies a required version. SdkTestMachine
 * provides a machine with a fake dotnet command, SDK folders or neither, and GetInstalledSdks is
 * then called against it. The command's output is used when the command is there, and the folder
 * names when it is missing. Further tests cover a command that lingers or floods its error output,
 * and SdkMatches is tested on plain version pairs.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "PeakMemory.h"
#include "SdkMatch.h"
#include "SdkTestMachine.h"
#include "SetupConsts.h"

namespace Orbenit::Platform::Product::Setup {
namespace {

using Runtime::Version;

// Keeps the order of the list, so the comparisons below check the sorting as well as the content.
std::vector<std::string> Texts(const std::vector<Version>& versions) {
  std::vector<std::string> texts;
  for (const Version& version : versions) texts.push_back(version.ToString());
  return texts;
}

// The name becomes part of the test's name, so it must be unique and free of spaces and
// punctuation.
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
  // The fake command records its arguments, and this shows that it was called with this single
  // one.
  EXPECT_EQ(TestSupport::SdkTestMachine::ReadLines(machine.Bin() / "dotnet.args"),
            std::vector<std::string>{"--list-sdks"});
}

// A suffix after "-" is cut, so the rc and the release of 8.0.100 become equal and are listed
// once. Lines end with CR LF: with bare line feeds the whole output is one line, and only its
// first word is read. "8" alone is no version, and 99999999999 does not fit a version part.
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
  // The name is a valid version and would come first, so its absence from the list shows that
  // files are left out.
  TestSupport::WriteFile(machine.SdkFolder() / "10.0.100", "a file, not an SDK");

  // Folders are not merged as command lines are: the rc folder is cut to 8.0.100 and appears
  // beside the release.
  EXPECT_EQ(Texts(SetupConsts::GetInstalledSdks()),
            (std::vector<std::string>{"9.0.100", "8.0.100", "8.0.100"}));
}

TEST(SdkFolderListingTest, IsEmptyWithoutCommandAndFolder) {
  TestSupport::SdkTestMachine machine;
  EXPECT_TRUE(SetupConsts::GetInstalledSdks().empty());
}

// Folders made below a place of the machine itself, each only where nothing was yet, and removed
// again (only those, innermost first) at the end.
class CreatedFolders {
 public:
  CreatedFolders() = default;
  CreatedFolders(const CreatedFolders&) = delete;
  CreatedFolders& operator=(const CreatedFolders&) = delete;
  ~CreatedFolders() {
    // Goes backwards because remove deletes a folder only when it is empty, so children have to go
    // before parents. The error code keeps the destructor from throwing.
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
      std::error_code ignored;
      std::filesystem::remove(*it, ignored);
    }
  }

  // Creates the folder and its missing parents; false when that is not allowed.
  bool Create(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> missing;
    // Climbs to the nearest folder that exists. If only /usr/share is there, the folder, then sdk,
    // then dotnet are collected, and the next loop creates them in reverse.
    for (std::filesystem::path p = folder; !std::filesystem::exists(p); p = p.parent_path()) {
      missing.push_back(p);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      std::error_code error;
      if (!std::filesystem::create_directory(*it, error)) return false;
      // Recorded right after each creation, so a failure further down still leaves the folders
      // made so far to be removed.
      created_.push_back(*it);
    }
    return std::filesystem::is_directory(folder);
  }

 private:
  std::vector<std::filesystem::path> created_;
};

TEST(SdkFolderListingTest, WithoutProgramW6432ListsTheSdksUnderUsrShareDotnet) {
  TestSupport::SdkTestMachine machine;
  // An empty value has to act like an unset one, and both lead to the same default folder.
  machine.Environment().Set("ProgramW6432", "");
  EXPECT_EQ(SetupConsts::DotnetFolder(), std::filesystem::path("/usr/share/dotnet"));
  machine.Environment().Unset("ProgramW6432");
  EXPECT_EQ(SetupConsts::DotnetFolder(), std::filesystem::path("/usr/share/dotnet"));

  // A major version that no real SDK has, so that the SDKs of the machine, if any, stay apart.
  const std::filesystem::path sdk_folder = "/usr/share/dotnet/sdk";
  // Declared outside the loop, so the folders stay until the end of the test and are also removed
  // when it is skipped halfway.
  CreatedFolders folders;
  for (const char* name : {"4242.0.100", "4242.0.101-preview.1.2", "4242-not-a-version"}) {
    if (!folders.Create(sdk_folder / name)) GTEST_SKIP() << "cannot create " << sdk_folder;
  }
  std::vector<std::string> listed;
  for (const Version& version : SetupConsts::GetInstalledSdks()) {
    if (version.Major() == 4242) listed.push_back(version.ToString());
  }
  // The preview suffix is cut, the higher version comes first, and the folder whose name is no
  // version adds nothing.
  EXPECT_EQ(listed, (std::vector<std::string>{"4242.0.101", "4242.0.100"}));
}

TEST(SdkFolderListingTest, TakesAFileForNoFolderAndLetsItsOwnErrorsThrough) {
  {
    TestSupport::SdkTestMachine machine;
    // A plain file stands where the SDK folder is expected, and it is treated like a missing
    // folder.
    TestSupport::WriteFile(machine.SdkFolder(), "");
    EXPECT_TRUE(SetupConsts::GetInstalledSdks().empty());
  }
  TestSupport::SdkTestMachine machine;
  // A link to itself: the folder cannot even be examined.
  std::filesystem::create_directories(machine.SdkFolder().parent_path());
  // Following the link never ends, so the system reports an error instead of "not found", and that
  // error has to reach the caller.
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
  // The lower bound shows that the command is given about two seconds to end, with a little slack
  // for the clock. The upper one shows that the call gives up well before the linger setting of 10
  // runs out.
  EXPECT_GE(elapsed, std::chrono::milliseconds(1900));
  EXPECT_LT(elapsed, std::chrono::seconds(5));
}

TEST(SdkCommandTest, DrainsALargeErrorOutputWithoutKeepingIt) {
  TestSupport::SdkTestMachine machine;
  machine.InstallDotnet("8.0.100 [/sdk]\r\n9.0.100 [/sdk]\r\n");
  // 256 MiB, far more than a pipe holds, so the command could not finish if nobody read its error
  // output.
  constexpr std::int64_t kWritten = 256 * 1024 * 1024;
  machine.Environment().Set("FAKE_DOTNET_STDERR_BYTES", std::to_string(kWritten));

  // Measured in a child process, so that memory used by earlier tests does not count. A wrong list
  // gives no measurement, which the assertion below reports.
  const std::optional<std::int64_t> growth = TestSupport::PeakMemoryGrowthInChild([] {
    return Texts(SetupConsts::GetInstalledSdks()) == std::vector<std::string>{"9.0.100", "8.0.100"};
  });
  ASSERT_TRUE(growth) << "the list on standard output was not read";
  // An eighth is 32 MiB, which leaves room for ordinary use but not for keeping the output.
  EXPECT_LT(*growth, kWritten / 8);
}

struct MatchCase {
  std::string min_version;
  std::string installed;
  bool matches;
};

TEST(SdkMatchTest, NeedsTheSameMajorVersionAndNoOlderOne) {
  // Parts compare as numbers, so 8.0.99 is older than 8.0.100 although it sorts later as text. A
  // newer major version does not match either. As a minimum, 8.0 accepts any 8.0 build listed
  // here, but as an installed version it is older than 8.0.100.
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
