#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "OtherUser.h"
#include "RecordingLogger.h"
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

// The zone is named once and stays what the system's local zone is; a TZ of the user's is kept.
TEST(EnvironmentTest, PinnedLocalTimeZoneIsTheSystemsZoneUnlessTzIsSet) {
  TestSupport::ScopedEnvironment environment;
  const auto offset_now = [] {
    ::tzset();
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return local.tm_gmtoff;
  };
  environment.Unset("TZ");
  const long system_offset = offset_now();
  PinLocalTimeZone();
  // A name of the zone database, as the programs that it starts understand it, for the very
  // file that the system's zone is.
  const std::optional<std::string> name = GetEnvironmentVariable("TZ");
  ASSERT_TRUE(name && !name->empty() && name->front() != ':' && name->front() != '/');
  EXPECT_TRUE(fs::equivalent("/usr/share/zoneinfo/" + *name, "/etc/localtime")) << *name;
  EXPECT_EQ(offset_now(), system_offset);

  environment.Set("TZ", "Asia/Kolkata");
  PinLocalTimeZone();
  EXPECT_EQ(GetEnvironmentVariable("TZ"), "Asia/Kolkata");
  EXPECT_EQ(offset_now(), 5 * 3600 + 30 * 60);
}

TEST(EnvironmentTest, PrivateFolderIsCreatedForTheUserAlone) {
  TestSupport::TestFolder temp;
  TestSupport::RecordingLogger logger;
  const fs::path folder = temp / "shared" / "Quillon";
  EXPECT_EQ(EnsurePrivateFolder(folder, logger), folder);
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(EnsurePrivateFolder(folder, logger), folder);
  EXPECT_TRUE(logger.Entries().empty());
}

// Whatever stands at the path and is not the user's own private folder stays as it is; a fresh
// private folder beside it serves in its place.
TEST(EnvironmentTest, PrivateFolderThatOthersControlIsReplacedBesideIt) {
  TestSupport::TestFolder temp;
  const fs::path shared = temp / "shared";
  fs::create_directory(shared);
  const fs::path named = shared / "Quillon";
  std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"a folder that others can write to",
       [&] {
         fs::create_directory(named);
         fs::permissions(named, fs::perms::all);
       }},
      {"a link to a private folder",
       [&] {
         fs::create_directory(temp / "elsewhere");
         fs::permissions(temp / "elsewhere", fs::perms::owner_all);
         fs::create_directory_symlink(temp / "elsewhere", named);
       }},
      {"a dangling link", [&] { fs::create_directory_symlink(temp / "gone", named); }},
      {"a file", [&] { TestSupport::WriteFile(named, "x"); }},
  };
  // A folder that another user made first: its owner could swap what we put there.
  if (::geteuid() == 0) {
    cases.emplace_back("another user's folder", [&] {
      fs::create_directory(named);
      fs::permissions(named, fs::perms::owner_all);
      TestSupport::HandToOtherUser(named);
    });
  }
  for (const auto& [name, prepare] : cases) {
    SCOPED_TRACE(name);
    fs::remove_all(shared);
    fs::create_directory(shared);
    prepare();
    const fs::file_status before = fs::symlink_status(named);
    TestSupport::RecordingLogger logger;

    const fs::path used = EnsurePrivateFolder(named, logger);

    EXPECT_EQ(used.parent_path(), shared);
    EXPECT_TRUE(std::regex_match(used.filename().string(), std::regex("Quillon-[A-Za-z0-9]{6}")))
        << used;
    struct stat info {};
    ASSERT_EQ(::lstat(used.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(fs::symlink_status(named).type(), before.type()) << "left as it is";
    ASSERT_EQ(logger.Entries().size(), 1u);
    EXPECT_EQ(logger.Entries()[0].level, LogLevel::Warning);
    EXPECT_EQ(
        logger.Entries()[0].message,
        "The folder " + named.string() + " is not private to this user; using " + used.string());
    EXPECT_NE(EnsurePrivateFolder(named, logger), used) << "a fresh one each time";
  }
}

}  // namespace
}  // namespace Runtime
