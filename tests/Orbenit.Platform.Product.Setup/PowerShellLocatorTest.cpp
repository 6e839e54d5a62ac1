/*
 * Checks how PowerShellLocator searches PATH for an executable. Each test builds folders and files
 * below its own test folder, points PATH at them and compares the path found. Resolve looks for
 * pwsh in all of PATH before it falls back to powershell, and throws when neither is there, while
 * TryFindOnPath looks for one name and reports through its result and an output argument.
 */
#include <gtest/gtest.h>

#include <string>

#include "PowerShellLocator.h"
#include "TestFolder.h"

namespace Orbenit::Platform::Product::Setup {
namespace {

class PowerShellLocatorTest : public ::testing::Test {
 protected:
  // Missing parents are created as well, so a name such as "bin/pwsh" makes nested folders.
  std::string Folder(const std::string& name) {
    const std::filesystem::path folder = folder_ / name;
    std::filesystem::create_directories(folder);
    return folder.string();
  }
  std::string AddFile(const std::string& folder, const std::string& name) {
    const std::filesystem::path path = std::filesystem::path(folder) / name;
    TestSupport::WriteFile(path, "#!/bin/sh\n");
    return path.string();
  }

  TestSupport::TestFolder folder_;
  TestSupport::ScopedEnvironment environment_;
};

TEST_F(PowerShellLocatorTest, PrefersPwshAnywhereOnThePath) {
  const std::string first = Folder("first");
  const std::string last = Folder("last");
  AddFile(first, "powershell");
  const std::string pwsh = AddFile(last, "pwsh");
  // The powershell file comes first in PATH and pwsh last, so a search that tried both names
  // folder by folder would return the wrong one.
  environment_.Set("PATH", first + ":" + Folder("empty") + ":" + last);

  EXPECT_EQ(PowerShellLocator::Resolve(), pwsh);
}

TEST_F(PowerShellLocatorTest, FallsBackToPowershell) {
  const std::string folder = Folder("bin");
  const std::string powershell = AddFile(folder, "powershell");
  environment_.Set("PATH", folder);
  EXPECT_EQ(PowerShellLocator::Resolve(), powershell);
}

TEST_F(PowerShellLocatorTest, TrimsEntriesSkipsBlankOnesAndKeepsQuotes) {
  // The quotes are part of the folder's name. If the locator stripped the outer pair from the PATH
  // entry, it would find the pwsh in here and the test would fail.
  const std::string quoted = Folder("\"quoted\"");
  const std::string plain = Folder("plain");
  AddFile(quoted, "pwsh");
  const std::string found = AddFile(plain, "pwsh");
  // The quotes stay part of the entry, so "\"<folder>/\"quoted\"\"" names no folder.
  environment_.Set("PATH", "\"" + quoted + "\": :  " + plain + "  ::");

  // A preset value shows that the call overwrites the argument, on success here and with an empty
  // string on failure in the tests below.
  std::string path = "stale";
  EXPECT_TRUE(PowerShellLocator::TryFindOnPath("pwsh", path));
  EXPECT_EQ(path, found);
}

TEST_F(PowerShellLocatorTest, IgnoresAFolderOfThatName) {
  const std::string folder = Folder("bin");
  Folder("bin/pwsh");
  environment_.Set("PATH", folder);
  std::string path = "stale";
  EXPECT_FALSE(PowerShellLocator::TryFindOnPath("pwsh", path));
  EXPECT_EQ(path, "");
}

TEST_F(PowerShellLocatorTest, ReportsNoPowerShellWithoutPath) {
  environment_.Unset("PATH");
  try {
    PowerShellLocator::Resolve();
    // Reached when Resolve returns normally, which would otherwise let the test pass without
    // checking the message.
    FAIL() << "no error";
  } catch (const PowerShellExecutableNotFoundException& error) {
    EXPECT_STREQ(error.what(), "PowerShell executable not found in PATH.");
  }
  std::string path = "stale";
  EXPECT_FALSE(PowerShellLocator::TryFindOnPath("pwsh", path));
  EXPECT_EQ(path, "");
}

}  // namespace
}  // namespace Orbenit::Platform::Product::Setup
