#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FakeHttpServer.h"
#include "OtherUser.h"
#include "RecordingLogger.h"
#include "ResourceExtractor.h"
#include "Resources/Localization.h"
#include "Runtime/CodeSignature.h"
#include "Runtime/HttpClient.h"
#include "SdkTestMachine.h"
#include "ToolInstaller.h"

namespace Orbenit::Platform::Product::Setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Runtime::LogLevel;
using TestSupport::SdkTestMachine;

// PowerShell runs as the test's user decides: as root with its output captured and its exit code
// examined, for any other user started elevated through the stand-in pkexec with its output in a
// log file. The official installer starts directly as root, else through the stand-in pkexec.
class InstallSdkIfNeededTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so the default initializer of loggers_ has already run
  // when installer_ receives the factory and a logger from it.
  InstallSdkIfNeededTest()
      : installer_(std::make_shared<Runtime::HttpClientFactory>(loggers_),
                   loggers_->CreateLogger("Orbenit.Platform.Product.Setup.ToolInstaller")) {}

  std::vector<std::string> Messages() const { return loggers_->Messages(); }

  // The SDK task's error message, or "" when it ended normally.
  static std::string Outcome(const Runtime::BackgroundTask& task) {
    // Wait rethrows the task's failure, so this blocks until the task has ended. An exception with
    // an empty message would look like success.
    try {
      task.Wait();
      return "";
    } catch (const std::exception& error) {
      return error.what();
    }
  }

  // Whether a folder other than the log folder of a run without elevation, which stays, is left
  // in "Quillon".
  bool ScriptFoldersLeft() const {
    const fs::path quillon = machine_.Temp() / "Quillon";
    if (!fs::exists(quillon)) return false;
    for (const auto& entry : fs::directory_iterator(quillon)) {
      if (!fs::exists(entry.path() / "dotnet-install.log")) return true;
    }
    return false;
  }

  SdkTestMachine machine_;
  const bool through_pkexec_ = machine_.PrepareElevatedStart();
  std::shared_ptr<TestSupport::RecordingLoggerFactory> loggers_ =
      std::make_shared<TestSupport::RecordingLoggerFactory>();
  ToolInstaller installer_;
};

// 8.0.403 satisfies a minimum of 8.0.100, though the listing line also carries a folder in
// brackets and ends in "\r\n". No ".args" file beside pwsh shows that PowerShell was never
// started.
TEST_F(InstallSdkIfNeededTest, ASuitableSdkEndsItOnTheCallersThread) {
  machine_.InstallDotnet("8.0.403 [/usr/share/dotnet/sdk]\r\n");
  const fs::path pwsh = machine_.InstallFake("powershell", "pwsh");

  Runtime::BackgroundTask task =
      installer_.InstallSdkIfNeeded("8.0.100", "http://127.0.0.1:9/", Runtime::CancellationToken());

  // This must come before Outcome, which waits: afterwards the task would be complete in any case
  // and the check would prove nothing.
  EXPECT_TRUE(task.IsCompleted());
  EXPECT_EQ(Outcome(task), "");
  EXPECT_EQ(Messages(),
            std::vector<std::string>{"SDK version 8.0.100 or higher is already installed"});
  EXPECT_FALSE(fs::exists(machine_.Temp() / "Quillon"));
  EXPECT_FALSE(fs::exists(pwsh.string() + ".args"));
}

// The call itself does not throw. The std::invalid_argument arrives through the already completed
// task, and the empty log shows that the minimum is rejected before the first message.
TEST_F(InstallSdkIfNeededTest, AMinimumThatIsNoVersionFailsAtOnce) {
  Runtime::BackgroundTask task = installer_.InstallSdkIfNeeded(
      "8.0.100-preview.1", "http://127.0.0.1:9/", Runtime::CancellationToken());
  EXPECT_TRUE(task.IsCompleted());
  EXPECT_THROW(task.Wait(), std::invalid_argument);
  EXPECT_TRUE(Messages().empty());
  EXPECT_FALSE(fs::exists(machine_.Temp() / "Quillon"));
}

// A higher version is not enough when the major differs: 9.0.100 does not satisfy a minimum of
// 8.0.100, so the installation starts.
TEST_F(InstallSdkIfNeededTest, AHigherMajorVersionTakesThePowerShellRoute) {
  machine_.AddSdkFolder("9.0.100");
  const fs::path pwsh = machine_.InstallFake("powershell", "pwsh");
  // Without this variable a run that exits with 0 still counts as failed, as the first case of the
  // next test shows.
  machine_.Environment().Set("FAKE_PWSH_INSTALL", "1");

  Runtime::BackgroundTask task =
      installer_.InstallSdkIfNeeded("8.0.100", "http://127.0.0.1:9/", Runtime::CancellationToken());

  EXPECT_EQ(Outcome(task), "");
  const std::vector<std::string> messages = Messages();
  // The size is asserted first because the indexing below would otherwise read past the end. The
  // third message is not compared here; the cancellation test checks how it begins.
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0], "Installing .NET SDK version 8.0.100 using PowerShell script");
  EXPECT_EQ(messages[1], "Found PowerShell at: " + pwsh.string());
  EXPECT_EQ(messages[3], "Successfully installed .NET SDK version 8.0.100");
  EXPECT_FALSE(ScriptFoldersLeft());
  EXPECT_TRUE(fs::exists(machine_.Temp() / "Quillon")) << "the parent folder stays";
}

TEST_F(InstallSdkIfNeededTest, AFailedPowerShellRunNeverTriesTheInstaller) {
  machine_.InstallFake("powershell", "powershell");
  struct Case {
    std::string exit_code;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {"0", Resources::Localization::SdkFailed()},
           // Only a run with captured output examines the exit code; without elevation the SDK
           // check that follows decides.
           {"2", through_pkexec_ ? Resources::Localization::SdkFailed()
                                 : "PowerShell script failed with exit code 2. Error: "},
       }) {
    machine_.Environment().Set("FAKE_PWSH_EXIT", c.exit_code);
    EXPECT_EQ(Outcome(installer_.InstallSdkIfNeeded("8.0.100", "http://127.0.0.1:9/",
                                                    Runtime::CancellationToken())),
              c.message);
    EXPECT_FALSE(ScriptFoldersLeft());
    EXPECT_FALSE(fs::exists(machine_.Temp() / "OrbenitTmp"));
  }
}

TEST_F(InstallSdkIfNeededTest, GoesOnOncePowerShellRunsAndCleansUpAfterACancellation) {
  const fs::path pwsh = machine_.InstallFake("powershell", "pwsh");
  machine_.Environment().Set("FAKE_PWSH_SLEEP", "30");
  Runtime::CancellationTokenSource source;

  Runtime::BackgroundTask task =
      installer_.InstallSdkIfNeeded("8.0.100", "http://127.0.0.1:9/", source.Token());

  const std::vector<std::string> started = Messages();
  ASSERT_EQ(started.size(), 3u);
  EXPECT_EQ(started[1], "Found PowerShell at: " + pwsh.string());
  // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
  // text in the parentheses open.
  EXPECT_EQ(started[2].rfind("Running PowerShell (", 0), 0u) << started[2];
  EXPECT_FALSE(task.IsCompleted());

  source.Cancel();
  EXPECT_EQ(Outcome(task), "SDK installation was cancelled");
  EXPECT_FALSE(ScriptFoldersLeft());
  // Stopping the shell alone is not enough: the child it started must end as well.
  EXPECT_TRUE(SdkTestMachine::ProcessEnds(pwsh.string() + ".child"));
}

// The route of most users, taken by a user other than root also when the test runs as root:
// PowerShell starts elevated through the stand-in pkexec, which runs its arguments without a
// shell, and the stand-in PowerShell refuses any word that its script does not declare.
TEST_F(InstallSdkIfNeededTest, AUserOtherThanRootInstallsThroughPkexecAndLogsTheScriptsOutput) {
  const fs::path pwsh = machine_.InstallFake("powershell", "pwsh");
  machine_.Environment().Set("FAKE_PWSH_INSTALL", "1");
  machine_.Environment().Set("FAKE_PWSH_STDOUT", "installing\n");
  machine_.Environment().Set("FAKE_PWSH_STDERR", "a warning\n");
  const fs::path messages_file = machine_.Root() / "messages";

  const int status = TestSupport::RunAsOtherUser(
      {ORBENIT_SDK_INSTALL_CALLER, "8.0.100", "http://127.0.0.1:9/", messages_file.string()},
      machine_.Root());

  std::vector<std::string> messages;
  std::istringstream text(TestSupport::ReadFile(messages_file));
  for (std::string message; std::getline(text, message, '\0');) messages.push_back(message);
  ASSERT_EQ(status, 0) << ::testing::PrintToString(messages);
  ASSERT_EQ(messages.size(), 5u) << ::testing::PrintToString(messages);
  const std::string arguments = "-NoLogo -NoProfile -NonInteractive -ExecutionPolicy Bypass -File ";
  const std::regex start_line("Running PowerShell \\(runas, log to file\\): " + pwsh.string() +
                              " " + arguments +
                              "\"(.*)\" -Version \"8.0.100\" -InstallDir \"(.*)\" "
                              "-SkipNonVersionedFiles -NoPath >> \"(.*/dotnet-install.log)\" 2>&1");
  EXPECT_TRUE(std::regex_match(messages[2], start_line)) << messages[2];
  EXPECT_EQ(messages[3], "dotnet-install log (tail):\r\ninstalling\r\na warning");
  EXPECT_EQ(messages[4], "Successfully installed .NET SDK version 8.0.100");
  const std::vector<std::string> pkexec_args =
      SdkTestMachine::ReadLines(machine_.Bin() / "pkexec.args");
  ASSERT_EQ(pkexec_args.size(), 15u) << ::testing::PrintToString(pkexec_args);
  EXPECT_EQ(pkexec_args[0], "--keep-cwd");
  EXPECT_EQ(pkexec_args[1], pwsh.string());
  EXPECT_EQ(pkexec_args.back(), "-NoPath");
}

// No PowerShell on PATH: the official installer, checked by a stand-in for osslsigncode.
class InstallerRouteTest : public InstallSdkIfNeededTest {
 protected:
  // The base fixture and this class's default member initializers are done before this body runs,
  // so machine_, installer_ and runs_ can be used here. Only verifier_ is still empty and gets its
  // path first.
  InstallerRouteTest() {
    verifier_ =
        SdkTestMachine::InstallFake("osslsigncode", machine_.Root() / "tools", "osslsigncode");
    // The second argument comes back as "-CAfile" in the command line that the tests compare, so
    // both places must change together.
    installer_.SetCodeSignatureVerifier(
        Runtime::CodeSignatureVerifier(verifier_, "/etc/ssl/certs/ca-certificates.crt"));
    machine_.Environment().Set("FAKE_INSTALLER_RUNS", runs_.string());
    machine_.Environment().Set("FAKE_INSTALLER_VERSION", "8.0.100");
  }

  // The file name contains the requested version, and this is how the installer is found. A test
  // that asks for another minimum than 8.0.100 would not pick this file up.
  fs::path PlaceInstaller() {
    return SdkTestMachine::InstallFake("sdk-installer", folder_, "NetSdkSetup8.0.100.exe");
  }

  // A download server with an installer at "/setup.exe" whose "/install" run installs the SDK.
  std::unique_ptr<TestSupport::FakeHttpServer> ServeInstaller() {
    const fs::path served = machine_.Root() / "served";
    // The served name differs on purpose from the name on disk: "/setup.exe" is stored as
    // "NetSdkSetup8.0.100.exe", which Downloaded() returns.
    SdkTestMachine::InstallFake("sdk-installer", served, "setup.exe");
    machine_.Environment().Set("FAKE_INSTALLER_INSTALLS", "/install");
    return std::make_unique<TestSupport::FakeHttpServer>(served);
  }

  fs::path Downloaded() const { return folder_ / "NetSdkSetup8.0.100.exe"; }

  // The run list appears with the first run, so a missing file means that no installer has run and
  // gives an empty list.
  std::vector<std::string> Runs() const {
    return fs::exists(runs_) ? SdkTestMachine::ReadLines(runs_) : std::vector<std::string>{};
  }
  // The line a run is expected to leave: Run("/repair") gives the path of folder_ followed by ":
  // /repair /quiet /norestart". It holds only while folder_ is the folder in use.
  std::string Run(const std::string& mode) const {
    return folder_.string() + ": " + mode + " /quiet /norestart";
  }

  fs::path verifier_;
  fs::path folder_ = machine_.Temp() / "OrbenitTmp";
  fs::path runs_ = machine_.Root() / "installer-runs";
};

// With no PowerShell on PATH, the installer in "OrbenitTmp" is checked, run once with "/install"
// and deleted, although this operation did not download it. The folder stays.
TEST_F(InstallerRouteTest, UsesAnInstallerAlreadyThereAfterTheWarning) {
  const fs::path installer = PlaceInstaller();
  machine_.Environment().Set("FAKE_INSTALLER_INSTALLS", "/install");

  // Nothing listens on the download address: a download would fail the operation.
  EXPECT_EQ(Outcome(installer_.InstallSdkIfNeeded("8.0.100", "http://127.0.0.1:9/setup.exe",
                                                  Runtime::CancellationToken())),
            "");

  const auto entries = loggers_->Entries();
  ASSERT_EQ(entries.size(), 2u) << "no success line on this route";
  EXPECT_EQ(entries[1].level, LogLevel::Warning);
  EXPECT_EQ(entries[1].message, "PowerShell installation failed, trying with official installer");
  // The cause is attached to the warning as its exception and is not part of the message.
  // Searching for it leaves room for other text around it.
  EXPECT_NE(entries[1].exception.find("PowerShell executable not found in PATH."),
            std::string::npos);
  EXPECT_EQ(SdkTestMachine::ReadLines(verifier_.string() + ".args"),
            std::vector<std::string>{"verify -in " + installer.string() +
                                     " -CAfile /etc/ssl/certs/ca-certificates.crt"});
  EXPECT_EQ(Runs(), std::vector<std::string>{Run("/install")});
  EXPECT_FALSE(fs::exists(installer));
  EXPECT_TRUE(fs::exists(folder_));
  EXPECT_FALSE(ScriptFoldersLeft());
}

TEST_F(InstallerRouteTest, RepairsWhenTheInstallLeavesNoMatch) {
  const fs::path installer = PlaceInstaller();
  machine_.Environment().Set("FAKE_INSTALLER_INSTALLS", "/repair");

  EXPECT_EQ(Outcome(installer_.InstallSdkIfNeeded("8.0.100", "http://127.0.0.1:9/setup.exe",
                                                  Runtime::CancellationToken())),
            "");

  EXPECT_EQ(Messages().back(), "Repair SDK installation");
  EXPECT_EQ(loggers_->Entries().back().level, LogLevel::Warning);
  EXPECT_EQ(Runs(), (std::vector<std::string>{Run("/install"), Run("/repair")}));
  EXPECT_FALSE(fs::exists(installer));
}

// Unlike the PowerShell route, a cancellation here does not end in a cancellation message: the
// stopped "/install" run is followed by the repair, and the task then fails with SdkFailed. A run
// killed as it starts may or may not write its line, so Runs() cannot be compared.
TEST_F(InstallerRouteTest, ACancelledInstallerLeadsToAKilledRepairAndTheFailure) {
  const fs::path installer = PlaceInstaller();
  machine_.Environment().Set("FAKE_INSTALLER_SLEEP", "30");
  // The repair run is killed as it starts; a child it forked at that moment could escape.
  machine_.Environment().Set("FAKE_INSTALLER_SLEEP_ON", "/install");
  Runtime::CancellationTokenSource source;

  Runtime::BackgroundTask task =
      installer_.InstallSdkIfNeeded("8.0.100", "http://127.0.0.1:9/setup.exe", source.Token());
  EXPECT_EQ(Messages(), (std::vector<std::string>{
                            "Installing .NET SDK version 8.0.100 using PowerShell script",
                            "PowerShell installation failed, trying with official installer"}))
      << "the caller goes on once the installer runs";
  // Gives the "/install" run time to get going, so that the cancellation meets a running process.
  std::this_thread::sleep_for(500ms);
  source.Cancel();

  EXPECT_EQ(Outcome(task), Resources::Localization::SdkFailed());
  EXPECT_EQ(Messages().back(), "Repair SDK installation");
  EXPECT_FALSE(fs::exists(installer));
}

// The checker's arguments name the very file that runs afterwards. That the check comes first
// follows from the next test, where a failing check keeps the file from running.
TEST_F(InstallerRouteTest, DownloadsAMissingInstallerAndVerifiesItBeforeItRuns) {
  const auto server = ServeInstaller();
  EXPECT_EQ(Outcome(installer_.InstallSdkIfNeeded("8.0.100", server->Url("/setup.exe"),
                                                  Runtime::CancellationToken())),
            "");

  EXPECT_EQ(server->Requests(), std::vector<std::string>{"GET /setup.exe"});
  EXPECT_EQ(SdkTestMachine::ReadLines(verifier_.string() + ".args"),
            std::vector<std::string>{"verify -in " + Downloaded().string() +
                                     " -CAfile /etc/ssl/certs/ca-certificates.crt"});
  EXPECT_EQ(Runs(), std::vector<std::string>{Run("/install")});
  EXPECT_FALSE(fs::exists(Downloaded()));
}

// The single request shows that the download did take place, so the empty run list is due to the
// check. It rules out the repair run too.
TEST_F(InstallerRouteTest, ADownloadedInstallerThatFailsTheSignatureCheckNeverRuns) {
  const auto server = ServeInstaller();
  machine_.Environment().Set("FAKE_OSSLSIGNCODE_EXIT", "1");

  EXPECT_EQ(Outcome(installer_.InstallSdkIfNeeded("8.0.100", server->Url("/setup.exe"),
                                                  Runtime::CancellationToken())),
            Resources::Localization::SdkFailed());

  EXPECT_EQ(server->Requests(), std::vector<std::string>{"GET /setup.exe"});
  EXPECT_EQ(SdkTestMachine::ReadLines(verifier_.string() + ".args"),
            std::vector<std::string>{"verify -in " + Downloaded().string() +
                                     " -CAfile /etc/ssl/certs/ca-certificates.crt"});
  EXPECT_TRUE(Runs().empty());
  EXPECT_FALSE(fs::exists(Downloaded()));
  EXPECT_FALSE(ScriptFoldersLeft());
}

// The folder is made before the download and stays, but no partial file may remain: an installer
// already in place is used without a download, so a later call could pick it up.
TEST_F(InstallerRouteTest, AFailedDownloadLeavesNoFile) {
  TestSupport::FakeHttpServer server(machine_.Root() / "served", {"--status", "/setup.exe=503"});

  EXPECT_NE(Outcome(installer_.InstallSdkIfNeeded("8.0.100", server.Url("/setup.exe"),
                                                  Runtime::CancellationToken())),
            "");
  EXPECT_TRUE(fs::exists(folder_));
  EXPECT_TRUE(fs::is_empty(folder_));
  EXPECT_TRUE(Runs().empty());
  EXPECT_FALSE(ScriptFoldersLeft());
}

// The installer was placed by hand, not downloaded, and is still checked and then deleted when the
// check fails.
TEST_F(InstallerRouteTest, AnInstallerThatFailsTheSignatureCheckNeverRuns) {
  const fs::path installer = PlaceInstaller();
  machine_.Environment().Set("FAKE_INSTALLER_INSTALLS", "/install");
  // The real check: the stand-in installer carries no signature at all.
  installer_.SetCodeSignatureVerifier(Runtime::CodeSignatureVerifier());

  EXPECT_EQ(Outcome(installer_.InstallSdkIfNeeded("8.0.100", "http://127.0.0.1:9/setup.exe",
                                                  Runtime::CancellationToken())),
            Resources::Localization::SdkFailed());
  EXPECT_TRUE(Runs().empty());
  EXPECT_FALSE(fs::exists(installer));
}

TEST_F(InstallerRouteTest, ASignatureCheckThatNeverEndsIsStoppedByTheTokenAndFails) {
  const fs::path installer = PlaceInstaller();
  machine_.Environment().Set("FAKE_INSTALLER_INSTALLS", "/install");
  machine_.Environment().Set("FAKE_OSSLSIGNCODE_HANG", "1");
  Runtime::CancellationTokenSource source;
  // The cancellation needs its own thread because the test's thread is held up in the call or in
  // Outcome. The thread refers to source, so it must be joined before the test ends.
  std::thread cancel([&source] {
    std::this_thread::sleep_for(500ms);
    source.Cancel();
  });

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Outcome(installer_.InstallSdkIfNeeded("8.0.100", "http://127.0.0.1:9/setup.exe",
                                                  source.Token())),
            Resources::Localization::SdkFailed());
  // The token is cancelled after about half a second. The bound of 5 seconds leaves room for a
  // slow machine and still shows that the hanging check was cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  cancel.join();
  EXPECT_TRUE(Runs().empty());
  EXPECT_FALSE(fs::exists(installer));
  // The checker's child must end with it. The process listed in ".detached" is killed by the test
  // itself, so that it does not outlive the test.
  EXPECT_TRUE(SdkTestMachine::ProcessEnds(verifier_.string() + ".child"));
  ::kill(std::stoi(SdkTestMachine::ReadLines(verifier_.string() + ".detached").at(0)), SIGKILL);
}

// "Quillon" and "OrbenitTmp" made first by another user (root hands them over; a test run by
// another user opens them to everybody): the installation goes on in fresh folders beside them.
TEST_F(InstallerRouteTest, SharedFoldersThatAreNotOursAreReplacedBesideThem) {
  const fs::path quillon = machine_.Temp() / "Quillon";
  // Both folders must exist and be open to others before the call, since a folder is judged when
  // the installation comes to use it.
  for (const fs::path& folder : {quillon, folder_}) {
    fs::create_directory(folder);
    TestSupport::MakeNotPrivate(folder);
  }
  const auto server = ServeInstaller();
  EXPECT_EQ(Outcome(installer_.InstallSdkIfNeeded("8.0.100", server->Url("/setup.exe"),
                                                  Runtime::CancellationToken())),
            "");

  std::vector<std::string> warnings;
  for (const auto& entry : loggers_->Entries()) {
    if (entry.level == LogLevel::Warning) warnings.push_back(entry.message);
  }
  // regex_match needs the whole message to fit, which drops the warning about the failed
  // PowerShell route. The second group is the folder used instead.
  const std::regex substitute("The folder (.*) is not private to this user; using (.*)");
  std::vector<fs::path> used;
  for (const std::string& warning : warnings) {
    std::smatch match;
    if (std::regex_match(warning, match, substitute)) used.emplace_back(match[2].str());
  }
  ASSERT_EQ(used.size(), 2u) << ::testing::PrintToString(warnings);
  // "Quillon" comes first because the script is unpacked before the installer route needs its own
  // folder.
  EXPECT_EQ(warnings[0], "The folder " + quillon.string() + " is not private to this user; using " +
                             used[0].string());
  EXPECT_EQ(used[0].parent_path(), machine_.Temp());
  EXPECT_EQ(used[0].filename().string().rfind("Quillon-", 0), 0u);
  EXPECT_TRUE(fs::is_empty(used[0])) << "the script folder is removed from it";
  // A run line has the form "folder: /install /quiet /norestart", so the text before the first
  // colon is the folder in use. Run() cannot serve here, as it is built on folder_, which was
  // replaced.
  EXPECT_EQ(used[1], fs::path(Runs().at(0).substr(0, Runs().at(0).find(':'))));
  EXPECT_EQ(used[1].parent_path(), machine_.Temp());
  EXPECT_EQ(used[1].filename().string().rfind("OrbenitTmp-", 0), 0u);
  EXPECT_TRUE(fs::is_empty(used[1])) << "the installer is deleted from it";
  // The folders of the other user must stay as they were: nothing is written into them.
  EXPECT_TRUE(fs::is_empty(quillon));
  EXPECT_TRUE(fs::is_empty(folder_));
}

// Extract is given no folder, yet must write below the Temp() of the machine made first. The path
// is Temp()/Quillon, a folder with a name of 12 characters, then the file.
TEST(ResourceExtractorTest, CopiesTheInstallScriptIntoAFolderOfItsOwn) {
  SdkTestMachine machine;
  TestSupport::RecordingLogger logger;
  const fs::path path =
      ResourceExtractor::Extract("dotnet-install.ps1", "dotnet-install.ps1", logger);
  EXPECT_EQ(path.filename(), "dotnet-install.ps1");
  EXPECT_EQ(path.parent_path().parent_path(), machine.Temp() / "Quillon");
  EXPECT_EQ(path.parent_path().filename().string().size(), 12u);
  EXPECT_EQ(TestSupport::ReadFile(path), TestSupport::ReadFile(ORBENIT_DOTNET_INSTALL_SCRIPT_FILE));

  // The first argument selects the resource and the second names the copy. A second call must get
  // another folder, so that two installations do not share files.
  const fs::path second = ResourceExtractor::Extract("dotnet-install.ps1", "copy.ps1", logger);
  EXPECT_NE(second.parent_path(), path.parent_path());
}

// Resource names match exactly: another case or a missing extension is not found. The lookup comes
// before any folder is made, so a failure leaves no "Quillon" behind.
TEST(ResourceExtractorTest, NamesAMissingResourceAndCreatesNothing) {
  SdkTestMachine machine;
  TestSupport::RecordingLogger logger;
  for (const std::string name : {"missing.ps1", "Dotnet-Install.ps1", "dotnet-install"}) {
    try {
      ResourceExtractor::Extract(name, "dotnet-install.ps1", logger);
      // Reached only when Extract returns. Without it a name that is wrongly found would pass
      // unnoticed.
      ADD_FAILURE() << "found " << name;
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), "Resource '" + name + "' not found.");
    }
  }
  EXPECT_FALSE(fs::exists(machine.Temp() / "Quillon"));
}

}  // namespace
}  // namespace Orbenit::Platform::Product::Setup
