#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "FakeHttpServer.h"
#include "Orbenit.Platform.CheckSum.Calculator/DirectoryCheckSum.h"
#include "Orbenit.Platform.Installer.Base/SetupUtils.h"
#include "RecordingLogger.h"
#include "Runtime/Errors.h"
#include "Runtime/HttpClient.h"
#include "SilentPeer.h"
#include "TestFolder.h"
#include "ToolInstaller.h"
#include "ZipWriter.h"

namespace {

namespace fs = std::filesystem;
using Orbenit::Platform::CheckSum::Calculator::DirectoryCheckSum;
using Orbenit::Platform::Installer::Base::SetupUtils;
using Orbenit::Platform::Product::Setup::ToolInstaller;
using TestSupport::FakeHttpServer;
using TestSupport::WriteFile;
using TestSupport::ZipEntry;

constexpr const char* kCategory = "Orbenit.Platform.Product.Setup.ToolInstaller";

// Bytes that do not compress, so that the archive is as large as its contents.
std::string Noise(std::size_t size) {
  std::string bytes(size, '\0');
  // The fixed seed gives the same bytes on each run. Unsigned arithmetic wraps at 32 bits, and the
  // top byte is taken because the low bits of such a generator repeat after short periods.
  std::uint32_t state = 12345;
  for (char& c : bytes) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

class ToolInstallerFendrelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    environment_.Set("XDG_DATA_HOME", (folder_ / "data").string());
    environment_.Set("HOME", (folder_ / "home").string());
    fendrel_folder_ = fs::path(SetupUtils::GetOrbenRoot()) / "TJ5" / "Fendrel";
  }

  // Serves "/<name>.zip" holding `entries`; yields the checksum of their unpacked folder.
  std::string Publish(const std::string& name, const std::vector<ZipEntry>& entries) {
    // The reference folder is written straight from the entries, not unpacked from the zip, so the
    // checksum does not depend on the unpacking under test.
    fs::create_directories(served_);
    TestSupport::WriteZip(served_ / (name + ".zip"), entries);
    const fs::path reference = folder_ / "reference" / name;
    for (const ZipEntry& entry : entries) WriteFile(reference / entry.name, entry.contents);
    return DirectoryCheckSum::Calculate(reference.string(), {}, {});
  }

  std::string Install(const std::string& version, const std::string& zip_name,
                      const std::string& check_sum, const Runtime::CancellationToken& token = {}) {
    return installer_.InstallFendrel(version, Server().Url("/" + zip_name + ".zip"), check_sum,
                                     token);
  }

  FakeHttpServer& Server(const std::vector<std::string>& options = {}) {
    // The server starts on the first call, and options passed to a later call have no effect. A
    // test that needs options therefore calls Server before its first Install.
    if (!server_) server_ = std::make_unique<FakeHttpServer>(served_, options);
    return *server_;
  }

  std::vector<std::string> Messages() const {
    std::vector<std::string> messages;
    for (const auto& entry : logs_->Entries()) {
      // The HTTP client factory logs into the same recording factory, so entries of other
      // categories are left out.
      if (entry.category == kCategory) messages.push_back(entry.message);
    }
    return messages;
  }

  fs::path Version(const std::string& version) const { return fendrel_folder_ / version; }
  fs::path Latest() const { return fendrel_folder_ / "latest"; }

  TestSupport::TestFolder folder_;
  TestSupport::ScopedEnvironment environment_;
  fs::path served_ = folder_ / "served";
  fs::path fendrel_folder_;
  std::shared_ptr<TestSupport::RecordingLoggerFactory> logs_ =
      std::make_shared<TestSupport::RecordingLoggerFactory>();
  // Has to stay declared after logs_, because members are initialised in declaration order and
  // both arguments use it.
  ToolInstaller installer_{std::make_shared<Runtime::HttpClientFactory>(logs_),
                           logs_->CreateLogger(kCategory)};
  std::unique_ptr<FakeHttpServer> server_;
  // The octal mode 0100755 marks a regular file with execute permission; the first installation
  // test checks that this bit survives unpacking.
  std::vector<ZipEntry> tool_ = {{"fendrel.json", "{\"run\":\"Fendrel\"}"},
                                 {"Fendrel", "#!/bin/sh\n", 0100755},
                                 {"runtimes/native/lib.so", std::string(50000, 'x')}};
};

TEST_F(ToolInstallerFendrelTest, AFirstInstallationCreatesTheFoldersAndTheLink) {
  const std::string sum = Publish("v1", tool_);

  const std::string folder = Install("1.0", "v1", sum);

  EXPECT_EQ(folder, Version("1.0").string());
  EXPECT_EQ(TestSupport::ReadFile(Version("1.0") / "fendrel.json"), "{\"run\":\"Fendrel\"}");
  EXPECT_EQ(fs::status(Version("1.0") / "Fendrel").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);
  EXPECT_FALSE(fs::exists(Version("1.0") / "files.zip"));
  EXPECT_EQ(fs::read_symlink(Latest()), Version("1.0"));
  EXPECT_EQ(Messages(), std::vector<std::string>{"Agent downloaded into " + folder});
}

TEST_F(ToolInstallerFendrelTest, AMatchingFolderIsKeptWithoutARequestAndLatestStays) {
  const std::string sum1 = Publish("v1", tool_);
  const std::string sum2 = Publish("v2", {{"fendrel.json", "{\"run\":\"Fendrel2\"}"}});
  Install("1.0", "v1", sum1);
  Install("2.0", "v2", sum2);
  // Taken after both installations, so that any request made by the repeated one shows up as a
  // difference.
  const std::size_t requests = Server().Requests().size();

  // The upper-case checksum must still match, so the comparison ignores case.
  const std::string folder = Install("1.0", "v1", Upper(sum1));

  EXPECT_EQ(folder, Version("1.0").string());
  EXPECT_EQ(Server().Requests().size(), requests);
  EXPECT_EQ(Messages().back(),
            "Downloading folder '" + folder + "' doesn't change, skip downloading");
  // Keeping a matching folder does not move the link: it still names 2.0 although 1.0 was asked
  // for last.
  EXPECT_EQ(fs::read_symlink(Latest()), Version("2.0"));
  EXPECT_TRUE(fs::exists(Version("2.0") / "fendrel.json"));
}

TEST_F(ToolInstallerFendrelTest, AnotherChecksumFailsAfterTheDownloadAndLeavesLatest) {
  const std::string sum1 = Publish("v1", tool_);
  Publish("v2", {{"fendrel.json", "{}"}});
  Install("1.0", "v1", sum1);

  // None of these is the checksum of v2; the last is a real one, but belongs to v1.
  for (const std::string& expected : {std::string(), std::string(32, '0'), sum1}) {
    SCOPED_TRACE(expected);
    EXPECT_THROW(Install("2.0", "v2", expected), std::runtime_error);
    EXPECT_TRUE(fs::exists(Version("2.0") / "fendrel.json"));
    EXPECT_FALSE(fs::exists(Version("2.0") / "files.zip"));
    EXPECT_EQ(fs::read_symlink(Latest()), Version("1.0"));
  }
  // One request for 1.0 and three for 2.0: the folder left by a mismatch is not taken as
  // installed, so each attempt downloads again.
  EXPECT_EQ(Server().Requests().size(), 4u);
}

TEST_F(ToolInstallerFendrelTest, APartialArchiveOfAnEarlierRunIsReplaced) {
  const std::string sum = Publish("v1", tool_);
  WriteFile(Version("1.0") / "files.zip", "PK\x03\x04 broken off");
  WriteFile(Version("1.0") / "fendrel.json", "half written");

  Install("1.0", "v1", sum);

  EXPECT_FALSE(fs::exists(Version("1.0") / "files.zip"));
  EXPECT_EQ(TestSupport::ReadFile(Version("1.0") / "fendrel.json"), "{\"run\":\"Fendrel\"}");
  EXPECT_EQ(fs::read_symlink(Latest()), Version("1.0"));
}

TEST_F(ToolInstallerFendrelTest, AFailedDownloadHandsOutNoFolder) {
  const std::string sum = Publish("v1", tool_);
  Server({"--status", "/v1.zip=404"});
  EXPECT_THROW(Install("1.0", "v1", sum), Runtime::HttpRequestError);
  EXPECT_TRUE(fs::is_directory(Version("1.0")));
  EXPECT_FALSE(fs::exists(Version("1.0") / "files.zip"));
  // symlink_status looks at the link itself, so even a dangling "latest" would be noticed here.
  EXPECT_FALSE(fs::exists(fs::symlink_status(Latest())));
}

TEST_F(ToolInstallerFendrelTest, ABodyThatBreaksOffOrACancelledTokenEndsWithAnError) {
  // Incompressible contents keep the archive far above the 1000 bytes after which the server
  // breaks off.
  tool_.push_back({"big.bin", Noise(300000)});
  const std::string sum = Publish("v1", tool_);
  Server({"--truncate", "/v1.zip=1000"});
  EXPECT_THROW(Install("1.0", "v1", sum), Runtime::HttpRequestError);
  // The partial archive stays behind with exactly the bytes that arrived; a later run has to cope
  // with it.
  EXPECT_EQ(fs::file_size(Version("1.0") / "files.zip"), 1000u);

  Runtime::CancellationTokenSource source;
  source.Cancel();
  // The token is cancelled before the call. It is tried on 1.0, where the partial archive lies,
  // and on 2.0, which has no folder yet.
  EXPECT_THROW(Install("1.0", "v1", sum, source.Token()), Runtime::OperationCanceledError);
  EXPECT_THROW(Install("2.0", "v1", sum, source.Token()), Runtime::OperationCanceledError);
  EXPECT_FALSE(fs::exists(fs::symlink_status(Latest())));
}

// A download stopped by the token is a cancelled task, which ends a run quietly; the version
// folder keeps what arrived.
TEST_F(ToolInstallerFendrelTest, ADownloadStoppedByTheTokenIsACancelledTask) {
  tool_.push_back({"big.bin", Noise(300000)});
  const std::string sum = Publish("v1", tool_);
  const TestSupport::SilentPeer silent;
  const fs::path archive = Version("1.0") / "files.zip";
  struct Case {
    std::string name;
    std::string url;
    bool body_arrives;
  };
  for (const Case& c : std::vector<Case>{
           {"waiting for the headers", silent.Url("/v1.zip"), false},
           {"copying the body", Server({"--stall", "/v1.zip=1000"}).Url("/v1.zip"), true}}) {
    SCOPED_TRACE(c.name);
    Runtime::CancellationTokenSource source;
    std::thread canceller([&] {
      for (int i = 0; i < 200 && c.body_arrives && !fs::exists(archive); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      source.Cancel();
    });
    EXPECT_THROW(installer_.InstallFendrel("1.0", c.url, sum, source.Token()),
                 Runtime::TaskCanceledError);
    canceller.join();
    if (c.body_arrives) {
      EXPECT_EQ(fs::file_size(archive), 1000u);
    } else {
      EXPECT_FALSE(fs::exists(archive));
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(Latest())));
  }
}

TEST_F(ToolInstallerFendrelTest, AnEntryThatClimbsOutWritesNothingOutside) {
  const std::string sum = Publish("v1", tool_);
  // From Fendrel/1.0 the entry "../../evil.txt" would land two levels up, beside the Fendrel
  // folder. The last entry climbs only where a backslash counts as a separator.
  TestSupport::WriteZip(served_ / "evil.zip",
                        {{"fendrel.json", "{}"}, {"../../evil.txt", "evil"}, {"..\\x", "x"}});
  EXPECT_THROW(Install("1.0", "evil", sum), std::runtime_error);
  EXPECT_FALSE(fs::exists(fendrel_folder_ / "evil.txt"));
  EXPECT_FALSE(fs::exists(fendrel_folder_.parent_path() / "evil.txt"));
  // Even the harmless entry that comes first is not written, so one bad name spoils the archive
  // before unpacking begins.
  EXPECT_FALSE(fs::exists(Version("1.0") / "fendrel.json"));
}

// A success status with an empty body: the archive cannot be read, and it stays for a look.
TEST_F(ToolInstallerFendrelTest, AnEmptyDownloadIsNoArchive) {
  const std::string sum = Publish("v1", tool_);
  WriteFile(served_ / "empty.zip", "");
  try {
    Install("1.0", "empty", sum);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("Not a zip archive"), std::string::npos)
        << error.what();
  }
  EXPECT_TRUE(fs::exists(Version("1.0") / "files.zip"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(Latest())));
}

TEST_F(ToolInstallerFendrelTest, AVersionThatIsNoFolderNameFailsBeforeAnythingIsTouched) {
  Publish("v1", tool_);
  // Covers empty and dot names, both separators, characters that Windows forbids, control
  // characters, and "latest" in several spellings, since a version of that name would take the
  // place of the link.
  for (const std::string& version : std::vector<std::string>{
           "", ".", "..", "1.0\\..", "..\\..", "1.0/x", "1:0", "1.0?", "a*b", "a<b>", "a|b",
           "\"1\"", "1.0\n", "1\x01", "1\x1f", "latest", "LATEST", "Latest"}) {
    SCOPED_TRACE(version);
    EXPECT_THROW(Install(version, "v1", ""), std::invalid_argument);
  }
  // Publish writes elsewhere in the test folder, so a root that exists here could only come from
  // Install.
  EXPECT_FALSE(fs::exists(SetupUtils::GetOrbenRoot()));
  EXPECT_TRUE(Server().Requests().empty());
}

TEST_F(ToolInstallerFendrelTest, CreateFlSymLinkReplacesLinksAndEmptyFoldersOnly) {
  const fs::path target = folder_ / "versions" / "2.0";
  fs::create_directories(target);
  WriteFile(folder_ / "versions" / "1.0" / "fendrel.json", "{}");
  const fs::path link = folder_ / "latest";
  // Each entry puts something different in the link's place. The 300-character name exceeds the
  // usual limit of 255 for one name, so examining that target gives an error instead of "not
  // found".
  const std::vector<std::pair<std::string, std::function<void()>>> replaced = {
      {"nothing", [] {}},
      {"a link to another version",
       [&] { fs::create_directory_symlink(target.parent_path() / "1.0", link); }},
      {"a dangling link", [&] { fs::create_directory_symlink(folder_ / "gone", link); }},
      {"a link to itself", [&] { fs::create_directory_symlink(link, link); }},
      {"a link in a loop of two",
       [&] {
         fs::create_directory_symlink(folder_ / "other", link);
         fs::create_directory_symlink(link, folder_ / "other");
       }},
      {"a link whose target cannot be examined",
       [&] { fs::create_directory_symlink(folder_ / std::string(300, 'x'), link); }},
      {"a link to a file",
       [&] {
         WriteFile(folder_ / "file.txt", "kept");
         fs::create_symlink(folder_ / "file.txt", link);
       }},
      {"an empty folder", [&] { fs::create_directory(link); }},
  };
  for (const auto& [name, prepare] : replaced) {
    SCOPED_TRACE(name);
    // Removes the link left by the previous round, not its target, and does nothing if there is
    // none.
    fs::remove(link);
    prepare();
    EXPECT_EQ(ToolInstaller::CreateFlSymLink(link, target), link);
    EXPECT_EQ(fs::read_symlink(link), target);
  }
  // The former targets are intact: replacing a link must not touch what it pointed to.
  EXPECT_EQ(TestSupport::ReadFile(folder_ / "file.txt"), "kept");
  EXPECT_EQ(TestSupport::ReadFile(folder_ / "versions" / "1.0" / "fendrel.json"), "{}");
  fs::remove(link);
  // A folder with contents is refused and keeps them, as is a plain file further down.
  WriteFile(link / "kept.txt", "contents");
  EXPECT_THROW(ToolInstaller::CreateFlSymLink(link, target), fs::filesystem_error);
  EXPECT_TRUE(fs::exists(link / "kept.txt"));

  fs::remove_all(link);
  WriteFile(link, "a file");
  EXPECT_THROW(ToolInstaller::CreateFlSymLink(link, target), fs::filesystem_error);
  EXPECT_EQ(TestSupport::ReadFile(link), "a file");
}

TEST_F(ToolInstallerFendrelTest, ALatestThatLeadsNowhereIsReplaced) {
  const std::string sum = Publish("v1", tool_);
  fs::create_directories(fendrel_folder_);
  // The first target does not exist and the second makes the link point to itself.
  for (const fs::path& target : {fendrel_folder_ / "0.9", Latest()}) {
    SCOPED_TRACE(target);
    // Without this the second round would find a matching folder, skip the download and leave the
    // link as it is.
    fs::remove_all(Version("1.0"));
    fs::remove(Latest());
    fs::create_directory_symlink(target, Latest());
    Install("1.0", "v1", sum);
    EXPECT_EQ(fs::read_symlink(Latest()), Version("1.0"));
  }
}

}  // namespace
