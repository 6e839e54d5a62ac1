#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "FakeHttpServer.h"
#include "InstallArgsHandler.h"
#include "Logger/LogBuffer.h"
#include "Logger/SetupLoggerFactory.h"
#include "Orbenit.Platform.CheckSum.Calculator/DirectoryCheckSum.h"
#include "Orbenit.Platform.Installer.Base/SetupUtils.h"
#include "Resources/Localization.h"
#include "Runtime/Errors.h"
#include "Runtime/ZipArchive.h"
#include "SetupConsts.h"
#include "TestFolder.h"
#include "WebSetups/RpcException.h"
#include "ZipWriter.h"

namespace Orbenit::Platform::Product::Setup {
namespace {

namespace fs = std::filesystem;
using Runtime::CancellationToken;
using Runtime::CancellationTokenSource;
using WebSetups::InstallationData;

// The session seam: records what the workflow sends and answers the approval as told. A call
// whose token has fired fails as the session client's calls do, after it has been recorded.
class RecordingSession : public WebSetups::IWebSetupSession {
 public:
  std::string SetupToken() const override { return setup_token; }
  std::string MinQuillonVersion() const override { return min_version; }
  // Fires in Dispose, so whatever listens to this token learns that the session has ended.
  CancellationToken InstallationClosed() const override { return close_.Token(); }

  InstallationData WaitApprove() override {
    Record("WaitApprove");
    return wait_approve();
  }
  void SetProgress(std::int32_t percent, const CancellationToken& token) override {
    Record("SetProgress " + std::to_string(percent), token);
  }
  void SetSilent(const std::string& login, const std::string& password,
                 const CancellationToken& token) override {
    Record("SetSilent " + login + " " + password, token);
  }
  void Log(const std::string& message, const CancellationToken& token) override {
    Record("Log " + message, token);
  }
  void Complete(const std::optional<std::string>& error_message,
                const CancellationToken& token) override {
    complete_tokens.push_back(token);
    Record("Complete " + error_message.value_or("(success)"), token);
    on_complete();
    if (complete_error) std::rethrow_exception(complete_error);
    if (!error_message && success_report_error) std::rethrow_exception(success_report_error);
  }
  void Dispose() override {
    Record("Dispose");
    close_.Cancel();
  }
  // The service closes the session.
  void Close() { close_.Cancel(); }

  // Hands out a copy made under the lock, so a test can compare the list even if another thread
  // records a call meanwhile.
  std::vector<std::string> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  std::string setup_token = "setup-token";
  std::string min_version = "3.4.1.1057";
  std::function<InstallationData()> wait_approve = []() -> InstallationData {
    throw Runtime::TaskCanceledError();
  };
  std::exception_ptr complete_error;
  std::exception_ptr success_report_error;
  std::function<void()> on_complete = [] {};
  std::vector<CancellationToken> complete_tokens;

 private:
  void Record(std::string call, const CancellationToken& token = CancellationToken::None()) {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(std::move(call));
    }
    if (token.IsCancellationRequested()) {
      throw WebSetups::RpcException(grpc::StatusCode::CANCELLED, "Cancelled");
    }
  }

  CancellationTokenSource close_;
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

class RecordingSessionFactory : public WebSetups::IWebSetupSessionFactory {
 public:
  explicit RecordingSessionFactory(std::shared_ptr<RecordingSession> session)
      : session_(std::move(session)) {}

  // The arguments are kept even when start_error is thrown. Each successful call returns the same
  // session, so several runs in one test add to one list of calls.
  std::shared_ptr<WebSetups::IWebSetupSession> Start(std::int32_t quality,
                                                     const std::optional<std::string>& version,
                                                     const CancellationToken& /*token*/) override {
    started_quality = quality;
    started_version = version;
    if (start_error) std::rethrow_exception(start_error);
    return session_;
  }

  std::optional<std::int32_t> started_quality;
  std::optional<std::string> started_version;
  std::exception_ptr start_error;

 private:
  std::shared_ptr<RecordingSession> session_;
};

class InstallArgsHandlerTest : public ::testing::Test {
 protected:
  // Silent mode is the default here, so Handle sends a login through SetSilent and needs no
  // browser opener.
  InstallArgsHandlerTest() {
    environment_.Set("XDG_DATA_HOME", (folder_ / "data").string());
    environment_.Set("TMPDIR", folder_.Path().string());
    args_->SetSilent(true);
    args_->SetVerbose(true);
  }

  // Builds a new handler on each call from the current arguments, factory and buffer, so a test
  // can replace these between runs. The token passed in can never be cancelled, which lets tests
  // tell the caller's token from the linked one that the run makes itself.
  std::int32_t Handle() {
    auto logger_factory = std::make_shared<Logger::SetupLoggerFactory>(buffer_, args_);
    // Kept by the fixture: an SDK task that the run did not wait for may still use them.
    handler_ = std::make_shared<InstallArgsHandler>(
        args_, logger_factory,
        std::make_shared<FendrelCommands>(logger_factory->CreateLogger("FendrelCommands")),
        factory_,
        std::make_shared<ToolInstaller>(
            std::make_shared<Runtime::HttpClientFactory>(logger_factory),
            logger_factory->CreateLogger("ToolInstaller")));
    return handler_->Handle(CancellationToken::None());
  }

  // The flush comes before the read so that text still pending is included, and both happen under
  // one lock so that they see the same state.
  std::string Log() {
    std::lock_guard lock(buffer_->Mutex());
    buffer_->Flush();
    return buffer_->Bytes();
  }

  static fs::path Root() { return Installer::Base::SetupUtils::GetOrbenRoot(); }

  // Declared first because the members are built in this order and the constructor takes its paths
  // from the folder. Destruction runs in reverse, so the handler goes first and the folder last.
  TestSupport::TestFolder folder_;
  TestSupport::ScopedEnvironment environment_;
  std::shared_ptr<Args::InstallArgs> args_ = std::make_shared<Args::InstallArgs>();
  std::shared_ptr<Logger::LogBuffer> buffer_ = std::make_shared<Logger::LogBuffer>();
  std::shared_ptr<RecordingSession> session_ = std::make_shared<RecordingSession>();
  std::shared_ptr<RecordingSessionFactory> factory_ =
      std::make_shared<RecordingSessionFactory>(session_);
  std::shared_ptr<InstallArgsHandler> handler_;
};

TEST(InstallArgsHandlerMd5HashTest, HashesAsciiWithEachOtherCharacterAsQuestionMark) {
  EXPECT_EQ(InstallArgsHandler::Md5Hash(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(InstallArgsHandler::Md5Hash("password"), "5f4dcc3b5aa765d61d8327deb882cf99");
  struct Case {
    std::string text;
    std::string ascii;
  };
  const std::vector<Case> cases = {
      {"p\xC3\xA4ssword", "p?ssword"},      // two-byte character
      {"\xD0\xBF\xD0\xB0\xD1\x80", "???"},  // Cyrillic
      {"a\xE2\x82\xAC"
       "b",
       "a?b"},                      // three-byte character
      {"\xF0\x9F\x98\x80!", "?!"},  // beyond the basic plane: one character
      {"x\xFF"
       "y",
       "x?y"},             // a byte that is no UTF-8
      {"\xE2\x82", "?"},   // a truncated sequence, as one character
      {"\xC0\xAF", "??"},  // an overlong form
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InstallArgsHandler::Md5Hash(c.text), InstallArgsHandler::Md5Hash(c.ascii)) << c.ascii;
  }
  EXPECT_NE(InstallArgsHandler::Md5Hash("p?ssword"), InstallArgsHandler::Md5Hash("password"));
}

// One bad name out of the two is enough: 1.2 with the product version "next" is non-numeric.
// Numbers of two to four parts pass, while one part or five do not. An empty version and a blank
// product version do not count as names.
TEST(InstallArgsHandlerNonNumericVersionTest, NamesThatAreNoVersionNumbers) {
  struct Case {
    std::string version;
    std::string product_version;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"1.2.3", "", false},      {"beta", "", true},    {"1", "", true},
      {"1.2.3.4.5", "", true},   {"  ", "main", true},  {"", "", false},
      {"1.2", "1.2.3.4", false}, {"1.2", "next", true}, {"", " \t", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InstallArgsHandler::NonNumericVersion(c.version, c.product_version), c.expected)
        << "'" << c.version << "' '" << c.product_version << "'";
  }
}

TEST_F(InstallArgsHandlerTest, SessionClosedBeforeApprovalEndsQuietly) {
  args_->SetUser("user@example.com");
  args_->SetPassword("password");

  EXPECT_EQ(Handle(), 0);

  EXPECT_EQ(session_->Calls(),
            (std::vector<std::string>{"SetSilent user@example.com 5f4dcc3b5aa765d61d8327deb882cf99",
                                      "WaitApprove", "Dispose"}));
  const std::string log = Log();
  EXPECT_NE(log.find("INFO [InstallArgsHandler] Start silent setup\r\n"), std::string::npos);
  EXPECT_EQ(log.find("FAIL"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(Root()));
}

TEST_F(InstallArgsHandlerTest, OpensTheSessionWithTheQualityAndTheVersionAsGiven) {
  struct Case {
    std::optional<std::int32_t> quality;
    std::string version;
    std::int32_t expected_quality;
  };
  for (const Case& c :
       {Case{std::nullopt, "", SetupConsts::Quality()}, Case{0, "1.2", 0}, Case{-3, "beta", -3}}) {
    // A session of its own for each run: the end of a run disposes its session.
    factory_ = std::make_shared<RecordingSessionFactory>(std::make_shared<RecordingSession>());
    args_->SetQuality(c.quality);
    args_->SetVersion(c.version);
    EXPECT_EQ(Handle(), 0);
    EXPECT_EQ(factory_->started_quality, c.expected_quality);
    EXPECT_EQ(factory_->started_version, c.version);
  }
}

TEST_F(InstallArgsHandlerTest, SilentLoginWithoutUserAndPasswordSendsTheDigestOfNothing) {
  EXPECT_EQ(Handle(), 0);
  // The two spaces enclose the empty login, and the digest is the MD5 of empty input.
  EXPECT_EQ(session_->Calls().front(), "SetSilent  d41d8cd98f00b204e9800998ecf8427e");
}

// The minimum is one above the current last part, 1057. The run then ends with -1 before it waits
// for an approval.
TEST_F(InstallArgsHandlerTest, InstallerOlderThanTheMinimumAsksForANewVersion) {
  session_->min_version = "3.4.1.1058";

  EXPECT_EQ(Handle(), -1);

  EXPECT_EQ(session_->Calls(),
            (std::vector<std::string>{
                "SetSilent  d41d8cd98f00b204e9800998ecf8427e",
                "Complete You use old version of Quillon. You have to download new version. Url: " +
                    SetupConsts::OrbenitAccount(),
                "Dispose"}));
  // Sent under the linked token, which the end of the run fired.
  EXPECT_TRUE(session_->complete_tokens.at(0).IsCancellationRequested());
  const std::string log = Log();
  EXPECT_NE(log.find("FAIL [InstallArgsHandler] Asked install new version: 3.4.1.1058, current "
                     "version: 3.4.1.1057\r\n\r\n"),
            std::string::npos)
      << log;
  // The refusal has its own message and log line and does not pass through the general failure
  // path, which would add this text.
  EXPECT_EQ(log.find("Installation error"), std::string::npos);
}

// Parts are compared as numbers from the left: 2.9.9.9999 is lower because of its first part,
// 3.4.2 is higher because of its third. Text that is no version, including an empty one, is
// reported as an installation error instead of a request to update.
TEST_F(InstallArgsHandlerTest, MinimumVersionDecidesWhetherTheRunGoesOn) {
  struct Case {
    std::string min_version;
    std::string outcome;  // the call after the silent login
  };
  const std::vector<Case> cases = {
      {"3.4.1.1057", "WaitApprove"},
      {"3.4", "WaitApprove"},
      {"2.9.9.9999", "WaitApprove"},
      {"3.4.1.1058", "Complete You use old version"},
      {"3.4.2", "Complete You use old version"},
      {"", "Complete Installation error: "},
      {"three", "Complete Installation error: "},
  };
  for (const Case& c : cases) {
    // Each case needs its own session, since the calls are read by index and would otherwise pile
    // up.
    auto session = std::make_shared<RecordingSession>();
    session->min_version = c.min_version;
    factory_ = std::make_shared<RecordingSessionFactory>(session);
    Handle();
    const auto calls = session->Calls();
    ASSERT_GE(calls.size(), 2u);
    // rfind with position 0 tests for a prefix, so the table can leave out the rest of the
    // message.
    EXPECT_EQ(calls[1].rfind(c.outcome, 0), 0u) << c.min_version << ": " << calls[1];
  }
}

// Whether the root folder existed before the run decides about the cleanup. Without it this was a
// first installation and TJ5 is deleted; with it TJ5 stays, as it may hold earlier installations.
// The root itself remains in both cases.
TEST_F(InstallArgsHandlerTest, FailureIsLoggedReportedUnderTheCallersTokenAndCleansUp) {
  for (bool root_existed : {false, true}) {
    SCOPED_TRACE(root_existed);
    fs::remove_all(Root());
    if (root_existed) fs::create_directories(Root());
    auto session = std::make_shared<RecordingSession>();
    // Writing the file creates the root during the run, yet the first pass still counts as one
    // without a root. Handle must therefore look for the root before it waits for the approval.
    session->wait_approve = []() -> InstallationData {
      TestSupport::WriteFile(Root() / "TJ5" / "Fendrel" / "1.0" / "fendrel.json", "{}");
      throw std::runtime_error("The listening gave up");
    };
    factory_ = std::make_shared<RecordingSessionFactory>(session);
    // A new buffer for each pass, or the search for the clearing line in the second pass would
    // find the one from the first.
    buffer_ = std::make_shared<Logger::LogBuffer>();

    EXPECT_EQ(Handle(), -1);

    EXPECT_EQ(session->Calls(),
              (std::vector<std::string>{
                  "SetSilent  d41d8cd98f00b204e9800998ecf8427e", "WaitApprove",
                  "Complete Installation error: The listening gave up", "Dispose"}));
    // The linked token of the run could be cancelled, so this one must be the caller's. The
    // failure report thus still goes out when the linked token has fired.
    EXPECT_FALSE(session->complete_tokens.at(0).CanBeCanceled());
    const std::string log = Log();
    EXPECT_NE(log.find("FAIL [InstallArgsHandler] Installation error: The listening gave up\r\n"
                       "std::runtime_error: The listening gave up\r\n"),
              std::string::npos)
        << log;
    const std::string clear_line =
        "INFO [InstallArgsHandler] Clear directory: " + (Root() / "TJ5").string();
    // Compares two truth values: the line must be there exactly when the root did not exist
    // before.
    EXPECT_EQ(log.find(clear_line) != std::string::npos, !root_existed) << log;
    EXPECT_EQ(fs::exists(Root() / "TJ5"), root_existed);
    EXPECT_TRUE(fs::is_directory(Root()));
  }
}

// When the failure report itself fails, its error replaces the first one and leaves Handle. The
// cleanup comes after the report, so it is skipped although the root is new, but the session is
// still disposed.
TEST_F(InstallArgsHandlerTest, FailedFailureReportLeavesHandleAndDeletesNothing) {
  session_->wait_approve = []() -> InstallationData {
    TestSupport::WriteFile(Root() / "TJ5" / "file", "x");
    throw std::runtime_error("approval failed");
  };
  session_->complete_error = std::make_exception_ptr(std::runtime_error("service gone"));

  // EXPECT_THROW checks only the type. The inner block checks the text, to tell the report's error
  // from the approval's, and throws again for the outer check.
  EXPECT_THROW(
      {
        try {
          Handle();
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "service gone");
          throw;
        }
      },
      std::runtime_error);

  EXPECT_EQ(session_->Calls().back(), "Dispose");
  EXPECT_TRUE(fs::exists(Root() / "TJ5" / "file"));
}

// Without a session there is nothing to report to or to dispose, so the error goes straight to the
// caller and no log line is written.
TEST_F(InstallArgsHandlerTest, SessionThatCannotBeOpenedLeavesHandleUnlogged) {
  factory_->start_error = std::make_exception_ptr(std::runtime_error("no service"));

  EXPECT_THROW(Handle(), std::runtime_error);

  EXPECT_TRUE(session_->Calls().empty());
  EXPECT_EQ(Log(), "");
}

// The default hook's TaskCanceledError ends a run quietly, but this more general cancellation
// error is reported like other failures. A cancelled SDK installation must not look like a closed
// session.
TEST_F(InstallArgsHandlerTest, OtherCancellationErrorsTakeTheFailurePath) {
  session_->wait_approve = []() -> InstallationData {
    throw Runtime::OperationCanceledError("SDK installation was cancelled");
  };

  EXPECT_EQ(Handle(), -1);

  EXPECT_EQ(session_->Calls().at(2), "Complete Installation error: SDK installation was cancelled");
}

// Keeps a file from being deleted for the object's lifetime: the immutable flag for the
// superuser, a read-only folder for everyone else.
class UndeletableFile {
 public:
  // Deleting a file needs write permission on its folder, not on the file, so the folder is made
  // read-only. The superuser is not bound by permission bits and needs the immutable flag instead;
  // if that cannot be set, Locked() stays false.
  explicit UndeletableFile(const fs::path& file) : file_(file) {
    TestSupport::WriteFile(file_, "in use");
    if (geteuid() == 0) {
      locked_ = SetImmutable(true);
    } else {
      fs::permissions(file_.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
      locked_ = true;
    }
  }
  // Lifts the lock so that the file can be deleted again once the test is over.
  ~UndeletableFile() {
    if (geteuid() == 0) {
      SetImmutable(false);
    } else {
      fs::permissions(file_.parent_path(), fs::perms::owner_all);
    }
  }
  bool Locked() const { return locked_; }

 private:
  // Reads the current flags first and changes one bit, so the file's other attributes are kept.
  // The result is false if opening, reading or writing fails, for example on a file system without
  // such flags.
  bool SetImmutable(bool on) {
    const int fd = open(file_.c_str(), O_RDONLY);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return done;
  }

  fs::path file_;
  bool locked_ = false;
};

TEST_F(InstallArgsHandlerTest, FailedDeletionLogsTheInstallationErrorAndStillFails) {
  std::unique_ptr<UndeletableFile> in_use;
  // The file is locked during the run, not before it, because an existing root would keep Handle
  // from deleting anything. The pointer lives outside the lambda so that the lock lasts until the
  // cleanup.
  session_->wait_approve = [&in_use]() -> InstallationData {
    in_use = std::make_unique<UndeletableFile>(Root() / "TJ5" / "Fendrel" / "tool");
    throw std::runtime_error("Fendrel command failed: tool apply");
  };

  EXPECT_EQ(Handle(), -1);

  // The exit code holds either way, but the log line below appears only if the deletion really
  // failed.
  if (!in_use->Locked()) GTEST_SKIP() << "no way to keep a file from deletion here";
  const std::string log = Log();
  // The line names the installation error that led to the cleanup, followed by the deletion error.
  // The type name with __cxx11 is the one libstdc++ uses.
  EXPECT_NE(log.find("FAIL [InstallArgsHandler] Directory delete error Fendrel command failed: "
                     "tool apply\r\nstd::filesystem::__cxx11::filesystem_error: "),
            std::string::npos)
      << log;
  EXPECT_EQ(session_->Calls().back(), "Dispose");
}

// Writes a stand-in opener on PATH that appends its arguments to a file.
class InstallArgsHandlerBrowserTest : public InstallArgsHandlerTest {
 protected:
  // The script writes one argument per line, so extra or split arguments would show up in the
  // file. Its folder comes first on PATH and hides a real opener.
  InstallArgsHandlerBrowserTest() {
    args_->SetSilent(false);
    const fs::path bin = folder_ / "bin";
    TestSupport::WriteFile(bin / "xdg-open",
                           "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + opened_.string() + "'\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    environment_.Set("PATH", bin.string() + ":/usr/bin:/bin");
  }

  // The opener may still be running when Handle returns, so this polls for up to 5 seconds (200
  // times 25 ms). The shell creates the file before printf fills it, hence the short extra pause
  // before reading.
  std::string WaitForOpened() {
    for (int i = 0; i < 200 && !fs::exists(opened_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return TestSupport::ReadFile(opened_);
  }

  fs::path opened_ = folder_ / "opened.txt";
};

// The token goes into the address without percent-encoding, and the line break at the end comes
// from the script. Outside silent mode no login is sent, so WaitApprove is the first call.
TEST_F(InstallArgsHandlerBrowserTest, OpensTheApprovalPageWithTheTokenAsSent) {
  session_->setup_token = "a+b/c=&d";

  EXPECT_EQ(Handle(), 0);

  EXPECT_EQ(WaitForOpened(), SetupConsts::WebSetupWebUrl() + "?token=a+b/c=&d\n");
  EXPECT_EQ(session_->Calls(), (std::vector<std::string>{"WaitApprove", "Dispose"}));
  EXPECT_EQ(Log().find("Start silent setup"), std::string::npos);
}

// The folder on PATH does not exist, so no opener can be found. The page is opened before the
// wait, which is why WaitApprove is missing from the calls.
TEST_F(InstallArgsHandlerBrowserTest, WithoutAnOpenerTheRunFails) {
  environment_.Set("PATH", (folder_ / "empty").string());

  EXPECT_EQ(Handle(), -1);

  const auto calls = session_->Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].rfind("Complete Installation error: ", 0), 0u);
  EXPECT_EQ(calls[1], "Dispose");
}

// The installation steps with the real tools: the stand-in Fendrel served by the stand-in
// download server, and stand-in "dotnet" and PowerShell on PATH. PowerShell runs directly when
// the test runs as root, else through the stand-in pkexec, also on PATH.
class InstallArgsHandlerInstallationTest : public InstallArgsHandlerTest {
 protected:
  InstallArgsHandlerInstallationTest() {
    environment_.Set("PATH", bin_.string());
    fs::create_directories(bin_);
    fs::copy_file(fs::path(ORBENIT_FAKES_DIR) / "pkexec", bin_ / "pkexec");
    environment_.Set("ProgramW6432", (folder_ / "programs").string());
    fs::create_directories(folder_ / "programs" / "dotnet" / "sdk");
    ListSdks("8.0.100 [/usr/share/dotnet/sdk]");
    WritePowerShell("exit 0\n");
    fs::create_directories(served_);
    http_ = std::make_unique<TestSupport::FakeHttpServer>(served_);
    ServeFendrel("");
  }

  // Serves the stand-in Fendrel with the plan of its runs (none: every run exits with 0) and
  // approves with its address and checksum.
  void ServeFendrel(const std::string& plan) {
    std::vector<TestSupport::ZipEntry> entries = {
        {"fendrel", TestSupport::ReadFile(ORBENIT_FAKE_FENDREL), 0100755},
        {"fendrel.json", R"({"run": "fendrel"})"}};
    if (!plan.empty()) entries.push_back({"fake-fendrel-plan.json", plan});
    TestSupport::WriteZip(served_ / "fendrel.zip", entries);
    fs::remove_all(folder_ / "unpacked");
    Runtime::ExtractZipToDirectory(served_ / "fendrel.zip", folder_ / "unpacked");
    check_sum_ = CheckSum::Calculator::DirectoryCheckSum::Calculate((folder_ / "unpacked").string(),
                                                                    {}, CancellationToken::None());
    Approve("/fendrel.zip");
  }

  // Where the stand-in Fendrel notes each run as it starts, one line a run.
  static fs::path FendrelRecord() {
    return Root() / "TJ5" / "Fendrel" / "2.1.0" / "fake-fendrel-record.jsonl";
  }

  // The argument lists that the stand-in Fendrel received, one per run.
  static std::vector<nlohmann::json> FendrelRuns() {
    std::vector<nlohmann::json> runs;
    std::ifstream file(FendrelRecord());
    for (std::string line; std::getline(file, line);) {
      runs.push_back(nlohmann::json::parse(line)["argv"]);
    }
    return runs;
  }

  // The runs whose line is complete, so far.
  static std::size_t FendrelRunCount() {
    const std::string record = TestSupport::ReadFile(FendrelRecord());
    return static_cast<std::size_t>(std::count(record.begin(), record.end(), '\n'));
  }

  void WriteScript(const std::string& name, const std::string& body) {
    TestSupport::WriteFile(bin_ / name, "#!/bin/sh\n" + body);
    fs::permissions(bin_ / name, fs::perms::owner_all);
  }
  // Takes the form of a version followed by its folder in brackets. An empty listing prints a
  // blank line, so no SDK is reported.
  void ListSdks(const std::string& listing) {
    WriteScript("dotnet", "printf '%s\\n' '" + listing + "'\n");
  }
  void WritePowerShell(const std::string& body) { WriteScript("pwsh", body); }

  // The lambda holds its own copy of the data, so a later call simply replaces the approval. A
  // path that the server does not have makes the download fail.
  void Approve(const std::string& fendrel_path) {
    const InstallationData data("user", "approval-token", http_->Url(fendrel_path), "2.1.0",
                                check_sum_, http_->Url("/sdk-installer"), "8.0.100");
    session_->wait_approve = [data] { return data; };
  }

  const fs::path bin_ = folder_ / "bin";
  const fs::path served_ = folder_ / "served";
  std::string check_sum_;
  std::unique_ptr<TestSupport::FakeHttpServer> http_;
};

// Everything is installed, then the success report fails. The same run therefore sends two
// Complete calls, the second with the error, and cleans up like any other failed first
// installation.
TEST_F(InstallArgsHandlerInstallationTest, SuccessReportThatFailsTakesTheFailurePath) {
  session_->success_report_error = std::make_exception_ptr(std::runtime_error("report lost"));

  EXPECT_EQ(Handle(), -1);

  EXPECT_EQ(session_->Calls(),
            (std::vector<std::string>{"SetSilent  d41d8cd98f00b204e9800998ecf8427e", "WaitApprove",
                                      "Log Install product", "SetProgress 9", "SetProgress 24",
                                      "SetProgress 27", "SetProgress 30", "Log Install product",
                                      "Log Prepare environment", "Complete (success)",
                                      "Complete Installation error: report lost", "Dispose"}));
  EXPECT_NE(Log().find("INFO [InstallArgsHandler] Finish web setup"), std::string::npos);
  // A first installation: everything it put in place goes again.
  EXPECT_FALSE(fs::exists(Root() / "TJ5"));
  EXPECT_TRUE(fs::is_directory(Root()));
}

// Version 8.0.100 is asked for, but the listing still shows only 6.0.100 after the PowerShell
// script has ended with success. The SDK error comes up only after the download has reported its 9
// percent.
TEST_F(InstallArgsHandlerInstallationTest, SdkFailureSurfacesAfterTheDownloadAndItsReport) {
  ListSdks("6.0.100 [/usr/share/dotnet/sdk]");

  EXPECT_EQ(Handle(), -1);

  EXPECT_EQ(
      session_->Calls(),
      (std::vector<std::string>{
          "SetSilent  d41d8cd98f00b204e9800998ecf8427e", "WaitApprove", "Log Install product",
          "SetProgress 9", "Complete Installation error: " + Resources::Localization::SdkFailed(),
          "Dispose"}));
}

// The failure is reported at once, without waiting for the SDK task; the end of the run then
// fires the linked token, and the run ends once that has stopped the SDK installation: its
// processes are gone and its script folder is removed.
TEST_F(InstallArgsHandlerInstallationTest, FailedRunEndsOnceTheSdkInstallationHasStopped) {
  ListSdks("");
  const fs::path pid_file = folder_ / "pwsh.pid";
  WritePowerShell("/bin/sleep 30 &\necho $! > '" + pid_file.string() + "'\nwait\n");
  Approve("/missing.zip");
  // The failure is reported once PowerShell has started its child, so that the kill must find it.
  session_->on_complete = [&pid_file] {
    for (int i = 0; i < 200 && TestSupport::ReadFile(pid_file).empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Handle(), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

  const auto calls = session_->Calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[2], "Log Install product");
  EXPECT_EQ(calls[3].rfind("Complete Installation error: ", 0), 0u) << calls[3];
  const pid_t power_shells_child = std::stoi(TestSupport::ReadFile(pid_file));
  // A killed process may take a moment to end; one still running a second later was missed.
  EXPECT_TRUE(TestSupport::WaitUntilEnded(power_shells_child, std::chrono::milliseconds(100)));
  for (const auto& entry : fs::recursive_directory_iterator(folder_ / "Quillon")) {
    EXPECT_NE(entry.path().filename(), "dotnet-install.ps1") << entry.path();
  }
}

// A download stopped by the session's close is a cancelled task: the run ends quietly, without a
// report, and keeps what it put in place, the partly written archive included.
TEST_F(InstallArgsHandlerInstallationTest, SessionClosedDuringTheDownloadEndsQuietly) {
  http_ = std::make_unique<TestSupport::FakeHttpServer>(
      folder_ / "served", std::vector<std::string>{"--stall", "/fendrel.zip=1000"});
  Approve("/fendrel.zip");
  const fs::path archive = Root() / "TJ5" / "Fendrel" / "2.1.0" / "files.zip";
  std::thread closer([&] {
    for (int i = 0; i < 200 && !fs::exists(archive); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    session_->Close();
  });

  EXPECT_EQ(Handle(), 0);
  closer.join();

  EXPECT_EQ(session_->Calls(),
            (std::vector<std::string>{"SetSilent  d41d8cd98f00b204e9800998ecf8427e", "WaitApprove",
                                      "Log Install product", "Dispose"}));
  EXPECT_EQ(fs::file_size(archive), 1000u);
  EXPECT_EQ(Log().find("Installation error"), std::string::npos);
}

TEST_F(InstallArgsHandlerInstallationTest, FendrelGetsEveryValueOfTheRunInItsPlace) {
  WriteScript("xdg-open", "exit 0\n");
  struct Case {
    bool silent;
    std::optional<std::int32_t> quality;
    std::string version;
    std::string branch;
    std::string product_version;
    std::string user;
    std::vector<std::string> set_config;  // after "set-config"
  };
  const std::vector<Case> cases = {
      {true,
       42,
       "beta",
       "main",
       "7.1.0",
       "login@example.com",
       {"-q", "42", "-b", "main", "-r", "7.1.0", "-v", "beta", "-u", "false", "-p", "True"}},
      // Interactive, so no login: the name that authorizes is the approving user's.
      {false,
       std::nullopt,
       "3.2.1",
       "release",
       "3.2.1.7",
       "",
       {"-q", std::to_string(SetupConsts::Quality()), "-b", "release", "-r", "3.2.1.7", "-v",
        "3.2.1", "-u", "false", "-p", "False"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    fs::remove_all(Root());
    session_ = std::make_shared<RecordingSession>();
    factory_ = std::make_shared<RecordingSessionFactory>(session_);
    Approve("/fendrel.zip");
    args_->SetSilent(c.silent);
    args_->SetQuality(c.quality);
    args_->SetVersion(c.version);
    args_->SetBranch(c.branch);
    args_->SetProductVersion(c.product_version);
    args_->SetUser(c.user);

    EXPECT_EQ(Handle(), 0);

    const std::vector<std::string> calls = session_->Calls();
    EXPECT_EQ(calls.at(calls.size() - 2), "Complete (success)");
    nlohmann::json set_config = {"set-config"};
    for (const std::string& argument : c.set_config) set_config.push_back(argument);
    EXPECT_EQ(FendrelRuns(),
              (std::vector<nlohmann::json>{
                  set_config,
                  {"authorize-v2", "--token", "approval-token", "-u", "user", "-f", "true"},
                  {"fetch", "--setup"},
                  {"apply"},
              }));
  }
}

TEST_F(InstallArgsHandlerInstallationTest, RunningProductProgramsBelowTheRootAreStopped) {
  const fs::path program = Root() / "Apps" / "Orbenit.Product";
  fs::create_directories(program.parent_path());
  fs::copy_file(fs::canonical("/bin/sh"), program);
  TestSupport::ChildProcess running({program.string(), "-c", "while :; do sleep 1; done"});
  ASSERT_FALSE(TestSupport::HasEnded(running.Id()));

  EXPECT_EQ(Handle(), 0);

  EXPECT_TRUE(TestSupport::HasEnded(running.Id()));
}

// The service closes the session while one of Fendrel's commands runs; the command's run (0
// set-config, 2 fetch, 3 apply) blocks until it is killed.
class InstallArgsHandlerStoppedCommandTest : public InstallArgsHandlerInstallationTest,
                                             public ::testing::WithParamInterface<int> {};

TEST_P(InstallArgsHandlerStoppedCommandTest, RunTakesTheFailurePathAndNeverReportsSuccess) {
  const std::size_t blocking_run = static_cast<std::size_t>(GetParam());
  nlohmann::json runs(4, nlohmann::json::object());
  runs[blocking_run] = {{"stdout", "started\n"}, {"block", true}};
  ServeFendrel(nlohmann::json{{"runs", runs}}.dump());
  std::jthread service([this, blocking_run](std::stop_token stop) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!stop.stop_requested() && std::chrono::steady_clock::now() < deadline) {
      if (FendrelRunCount() > blocking_run) {
        session_->Close();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });

  EXPECT_EQ(Handle(), -1);
  service.request_stop();
  service.join();

  const std::string error = blocking_run == 3
                                ? "Fendrel command was cancelled: apply"
                                : R"(Status(StatusCode="Cancelled", Detail="Cancelled"))";
  const std::vector<std::string> calls = session_->Calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "Complete (success)"), 0);
  EXPECT_EQ(calls[calls.size() - 2], "Complete Installation error: " + error);
  EXPECT_EQ(calls.back(), "Dispose");
  EXPECT_FALSE(session_->complete_tokens.back().CanBeCanceled()) << "the caller's token";
  const std::string log = Log();
  EXPECT_NE(log.find("Process killed"), std::string::npos);
  EXPECT_EQ(log.find("Finish web setup"), std::string::npos);
  EXPECT_FALSE(fs::exists(Root() / "TJ5")) << "a first installation is removed again";
}

INSTANTIATE_TEST_SUITE_P(Commands, InstallArgsHandlerStoppedCommandTest, ::testing::Values(0, 2, 3),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == 0   ? "SetConfig"
                                              : info.param == 2 ? "Fetch"
                                                                : "Apply");
                         });

}  // namespace
}  // namespace Orbenit::Platform::Product::Setup
