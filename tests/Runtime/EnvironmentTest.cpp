#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <stdexcept>

#include "Runtime/Environment.h"
#include "TestFolder.h"

namespace Runtime {
namespace {

namespace fs = std::filesystem;

TEST(EnvironmentTest, KnownFoldersFollowTheirVariables) {
  TestSupport::ScopedEnvironment environment;
  environment.Set("HOME", "/home/someone");
  environment.Unset("XDG_DATA_HOME");
  environment.Unset("TMPDIR");
  EXPECT_EQ(LocalApplicationDataFolder(), fs::path("/home/someone/.local/share"));
  EXPECT_EQ(TempFolder(), fs::path("/tmp"));
  environment.Set("XDG_DATA_HOME", "/data");
  environment.Set("TMPDIR", "/scratch");
  EXPECT_EQ(LocalApplicationDataFolder(), fs::path("/data"));
  EXPECT_EQ(TempFolder(), fs::path("/scratch"));
  EXPECT_TRUE(std::regex_match(RandomFileName(), std::regex("[a-z0-9]{8}\\.[a-z0-9]{3}")));
}

TEST(EnvironmentTest, PrivateFolderIsCreatedForTheUserAlone) {
  TestSupport::TestFolder temp;
  const fs::path folder = temp / "shared" / "Quillon";
  EXPECT_EQ(EnsurePrivateFolder(folder), folder);
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_NO_THROW(EnsurePrivateFolder(folder));
}

TEST(EnvironmentTest, PrivateFolderThatOthersControlIsRefused) {
  TestSupport::TestFolder temp;
  const fs::path writable = temp / "writable";
  fs::create_directory(writable);
  fs::permissions(writable, fs::perms::all);
  EXPECT_THROW(EnsurePrivateFolder(writable), std::runtime_error);

  const fs::path link = temp / "link";
  fs::create_directory(temp / "elsewhere");
  fs::permissions(temp / "elsewhere", fs::perms::owner_all);
  fs::create_directory_symlink(temp / "elsewhere", link);
  EXPECT_THROW(EnsurePrivateFolder(link), std::runtime_error);

  TestSupport::WriteFile(temp / "file", "x");
  EXPECT_THROW(EnsurePrivateFolder(temp / "file"), std::runtime_error);

  if (::geteuid() == 0) {
    const fs::path foreign = temp / "foreign";
    fs::create_directory(foreign);
    fs::permissions(foreign, fs::perms::owner_all);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_THROW(EnsurePrivateFolder(foreign), std::runtime_error);
  }
}

}  // namespace
}  // namespace Runtime
