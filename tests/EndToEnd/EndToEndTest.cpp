// Runs the program built for the Test environment as a process of its own against the stand-in
// web setup service (TLS on 127.0.0.1 with a CA made here), the stand-in download server serving
// a stand-in Fendrel archive, and stand-in "dotnet", PowerShell and opener on PATH.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "FakeHttpServer.h"
#include "FakeWebSetupService.h"
#include "FendrelArchive.h"
#include "Runtime/Process.h"
#include "TestCertificates.h"
#include "TestFolder.h"

namespace {

namespace fs = std::filesystem;
namespace V1 = ::Orbenit::Platform::WebSetupService::V1;
using TestSupport::ReadFile;
using TestSupport::WriteFile;

// Handed out with the approval and expected again as the name of the installed folder.
constexpr const char* kFendrelVersion = "2.1.0";
constexpr const char* kAccountUrl =
    "https://account.test.orbenit.example/personal-area-main/my-products";
constexpr const char* kOtherUserError =
    "Installation error: The product is already installed for another user. To use it with a "
    "different user account, first uninstall the product and its profiles";
// Run yields only the low eight bits of the exit code, and -1 & 0xFF is 255. A run that times out
// yields a plain -1, so it cannot pass for this status.
constexpr int kFailureStatus = 255;

// A Fendrel plan in which every command ends with the exit code given.
std::string PlanExitingWith(int code) {
  return R"({"runs": [{"exit": )" + std::to_string(code) + "}]}";
}

// set-config, authorize-v2, then fetch and apply with one progress line each.
constexpr const char* kSucceedingPlan = R"({"runs": [
  {"exit": 0}, {"exit": 0},
  {"stdout": "Progress: 1/2\n", "sleep_ms": 200, "exit": 0},
  {"stdout": "Progress: 1/1\n", "sleep_ms": 200, "exit": 0}]})";

// One received call in a short form, the listening calls left out.
std::optional<std::string> Describe(const Fakes::RecordedCall& call) {
  if (call.method == "CreateSession") {
    const auto& request = call.As<V1::CreateSessionRequest>();
    // The quotes make a missing version visible, as in "CreateSession 100 ''".
    return "CreateSession " + std::to_string(request.quality()) + " '" + request.version() + "'";
  }
  if (call.method == "SessionSilent") {
    const auto& request = call.As<V1::SessionSilentRequest>();
    // Without quotes an empty login shows as two spaces in a row, which the expected texts below
    // rely on.
    return "SessionSilent " + request.login() + " " + request.password();
  }
  if (call.method == "SessionLog")
    return "SessionLog " + call.As<V1::SessionLogRequest>().message();
  if (call.method == "SessionProgress") {
    return "SessionProgress " + std::to_string(call.As<V1::SessionProgressRequest>().progress());
  }
  if (call.method == "CompleteSession") {
    // A report without an error keeps the space at its end: "CompleteSession ".
    return "CompleteSession " + call.As<V1::CompleteSessionRequest>().error_message();
  }
  // SessionListening ends up here, since the client may subscribe any number of times and its
  // calls would make the expected lists unstable.
  return std::nullopt;
}

// The service's cue to close a session, shared with its threads, which may outlive a test.
struct CloseCue {
  std::atomic<int> subscriptions = 0;
  std::atomic<bool> run_ended = false;
};

class EndToEndTest : public ::testing::Test {
 protected:
  EndToEndTest() {
    for (const fs::path& folder : {home_, data_, temp_, work_, bin_})
      fs::create_directories(folder);
    environment_.Set("HOME", home_.string());
    environment_.Set("XDG_DATA_HOME", data_.string());
    environment_.Set("TMPDIR", temp_.string());
    environment_.Set("PATH", bin_.string());
    environment_.Set("LANG", "C.UTF-8");
    // LC_ALL and LC_MESSAGES take precedence over LANG; if the machine had them set, the language
    // a test chooses through LANG would have no effect.
    environment_.Unset("LC_ALL");
    environment_.Unset("LC_MESSAGES");
    environment_.Set("GRPC_DEFAULT_SSL_ROOTS_FILE_PATH", (folder_ / "ca.pem").string());
    WriteFile(folder_ / "ca.pem", certificates_.ca_pem);
    // The listed SDK version is the same as the sdk_min_version that StartService hands out.
    WriteScript("dotnet", "printf '8.0.100 [/usr/share/dotnet/sdk]\\n'\n");
    WriteScript("pwsh", "exit 1\n");
    // Appends each argument on a line of its own, so a second opening or an extra argument would
    // show in the file.
    WriteScript("xdg-open", "printf '%s\\n' \"$@\" >> '" + opened_.string() + "'\n");
  }

  void WriteScript(const std::string& name, const std::string& body) {
    WriteFile(bin_ / name, "#!/bin/sh\n" + body);
    // The scripts are started as programs by name, which needs the execute permission.
    fs::permissions(bin_ / name, fs::perms::owner_all);
  }

  // Serves a Fendrel archive with the plan and has the service approve with its address and
  // the checksum of its unpacked content.
  void StartService(const std::string& plan, Fakes::AutoApproval approval = {}) {
    const fs::path served = folder_ / "served";
    const std::string check_sum =
        EndToEnd::WriteFendrelArchive(ORBENIT_FAKE_FENDREL, plan, served / "fendrel.zip");
    http_ = std::make_unique<TestSupport::FakeHttpServer>(served);

    // These fields replace whatever the caller set; only the minimum setup version and the
    // remaining options of the approval are kept.
    approval.fendrel_download_url = http_->Url("/fendrel.zip");
    approval.fendrel_version = kFendrelVersion;
    approval.fendrel_checksum = check_sum;
    approval.sdk_download_url = http_->Url("/sdk-installer");
    approval.sdk_min_version = "8.0.100";
    // This is the program's own version, as its log text in the test for an old installer shows,
    // so by default the version check passes.
    if (approval.min_setup_version.empty()) approval.min_setup_version = "3.4.1.1057";
    service_ = ListenOnTheProgramsPort();
    service_->ApproveEverySession(approval);
  }

  // The port is compiled into the program, so a test suite that runs at the same time on this
  // machine (another build folder) may hold it; wait for it in turn.
  std::unique_ptr<Fakes::FakeWebSetupService> ListenOnTheProgramsPort() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (true) {
      try {
        return std::make_unique<Fakes::FakeWebSetupService>(certificates_, ORBENIT_E2E_PORT);
      } catch (const std::runtime_error&) {
        // Until the deadline a failed start is taken for a busy port and tried again every 100 ms;
        // after it the last error reaches the test.
        if (std::chrono::steady_clock::now() >= deadline) throw;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  // What a run of the program left on its standard output and error, which no console reads:
  // nothing of its own or of its libraries may be written there.
  struct ConsoleRun {
    int status = -1;
    std::string output;
    std::string error;
  };

  // Runs the program to its end with its standard output and error caught.
  ConsoleRun RunCatchingTheConsole(const std::string& arguments) {
    Runtime::ProcessStartInfo start_info;
    start_info.file_name = ORBENIT_E2E_PROGRAM;
    start_info.arguments = arguments;
    start_info.working_directory = work_;
    start_info.redirect_standard_output = true;
    start_info.redirect_standard_error = true;
    auto process = Runtime::Process::Start(start_info);
    if (!process->WaitForExit(std::chrono::seconds(60))) {
      process->Kill();
      ADD_FAILURE() << "the program did not end";
      return {};
    }
    return {process->ExitCode() & 0xFF, process->ReadStandardOutputToEnd(),
            process->ReadStandardErrorToEnd()};
  }

  // Runs the program to its end; its exit status.
  int Run(const std::string& arguments) { return RunCatchingTheConsole(arguments).status; }

  // Serves the plan and scripts a session without a user name, so that the service's close takes
  // effect at once: approved on the first stream, closed on the second once the stand-in Fendrel
  // has begun its fourth run, "apply", and `close_after` more has passed. The test sets run_ended
  // once the program has ended.
  std::shared_ptr<CloseCue> ScriptCloseDuringApply(const std::string& plan,
                                                   std::chrono::milliseconds close_after);

  // The calls in the order in which the service recorded them, without those that Describe leaves
  // out.
  std::vector<std::string> Received() const {
    std::vector<std::string> calls;
    for (const Fakes::RecordedCall& call : service_->Calls()) {
      if (auto text = Describe(call)) calls.push_back(*text);
    }
    return calls;
  }

  // Takes the token from the first listening call, and yields an empty text when the program never
  // listened.
  std::string SetupToken() const {
    const auto listening = service_->Calls("SessionListening");
    return listening.empty() ? "" : listening[0].As<V1::SessionListeningRequest>().setup_token();
  }

  // The opener is a process of its own and may write after the program has ended, so this waits
  // for its file for up to 200 × 25 ms, or 5 seconds.
  std::string Opened() const {
    for (int i = 0; i < 200 && !fs::exists(opened_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return ReadFile(opened_);
  }

  fs::path Root() const { return data_ / "OrbenitTest"; }
  fs::path LogFile() const { return work_ / "OrbenitSetup(Test).log"; }

  // Has to stay above the paths, which are built from it. The servers are declared last and so are
  // destroyed before the folder they use.
  TestSupport::TestFolder folder_;
  TestSupport::ScopedEnvironment environment_;
  const fs::path home_ = folder_ / "home";
  const fs::path data_ = folder_ / "data";
  const fs::path temp_ = folder_ / "tmp";
  const fs::path work_ = folder_ / "work";
  const fs::path bin_ = folder_ / "bin";
  const fs::path opened_ = folder_ / "opened.txt";
  const Fakes::TestCertificates certificates_ = Fakes::TestCertificates::Create();
  std::unique_ptr<TestSupport::FakeHttpServer> http_;
  std::unique_ptr<Fakes::FakeWebSetupService> service_;
};

TEST_F(EndToEndTest, SilentInstallationReportsEveryStepAndSucceeds) {
  StartService(kSucceedingPlan);

  EXPECT_EQ(Run("-s -u user@example.com -p password -d"), 0);

  // The last progress line of fetch reaches the service before the next step's name, the last
  // one of apply before the final report.
  const std::vector<std::string> received = Received();
  EXPECT_EQ(received, (std::vector<std::string>{
                          "CreateSession 100 ''",
                          "SessionSilent user@example.com 5f4dcc3b5aa765d61d8327deb882cf99",
                          "SessionLog Install product",
                          "SessionProgress 9",
                          "SessionProgress 24",
                          "SessionProgress 27",
                          "SessionProgress 30",
                          "SessionLog Install product",
                          "SessionProgress 60",
                          "SessionLog Prepare environment",
                          "SessionProgress 100",
                          "CompleteSession ",
                      }))
      << ReadFile(LogFile());
  EXPECT_TRUE(fs::is_regular_file(Root() / "TJ5" / "Fendrel" / kFendrelVersion / "fendrel"));
  const std::string log = ReadFile(LogFile());
  for (const char* line :
       {"INFO [InstallArgsHandler] Start silent setup",
        "[Orbenit.Platform.Product.Setup.FendrelCommands] Execute Fendrel command",
        "[Orbenit.Platform.Product.Setup.ToolInstaller] ",
        "INFO [InstallArgsHandler] Finish web setup"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  EXPECT_EQ(log.find("password"), std::string::npos);
}

TEST_F(EndToEndTest, FendrelOtherUserFailsAndRemovesOnlyAFirstInstallation) {
  // The first pass starts without the product's root folder and the second with an empty one,
  // which stands for an earlier installation.
  for (bool root_existed : {false, true}) {
    SCOPED_TRACE(root_existed);
    // The first pass leaves the root folder behind, so without this it would not matter what the
    // second pass creates.
    fs::remove_all(Root());
    if (root_existed) fs::create_directories(Root());
    StartService(PlanExitingWith(-5));

    EXPECT_EQ(Run("-s -q 7 -a 1.2"), kFailureStatus);

    const auto received = Received();
    EXPECT_EQ(received.front(), "CreateSession 7 '1.2'");
    EXPECT_EQ(received.back(), std::string("CompleteSession ") + kOtherUserError);
    // After the failure the "TJ5" folder is gone if the root was new, and stays if the root was
    // there before. The root itself stays in both passes.
    EXPECT_EQ(fs::exists(Root() / "TJ5"), root_existed);
    EXPECT_TRUE(fs::is_directory(Root()));
    const std::string log = ReadFile(LogFile());
    EXPECT_NE(log.find(std::string("FAIL [InstallArgsHandler] ") + kOtherUserError),
              std::string::npos)
        << log;
    // Frees the fixed port before the next pass. StartService builds the new service before the
    // assignment would destroy the old one, so it would otherwise wait for its own port until the
    // deadline.
    service_.reset();
  }
}

TEST_F(EndToEndTest, RussianCultureSendsRussianTexts) {
  // Replaces the LANG value from the constructor; it has to be set before Run, since the program
  // takes over the environment when it starts.
  environment_.Set("LANG", "ru_RU.UTF-8");
  StartService(PlanExitingWith(-5));

  EXPECT_EQ(Run("-s"), kFailureStatus);

  const auto received = Received();
  EXPECT_NE(std::find(received.begin(), received.end(), "SessionLog Установка продукта"),
            received.end());
  const std::string other_user_error = kOtherUserError;
  // Only the beginning is expected in Russian. The substr cuts "Installation error: " off the
  // English text, and what remains must arrive unchanged.
  EXPECT_EQ(received.back(),
            "CompleteSession Ошибка установки: " +
                other_user_error.substr(std::string("Installation error: ").size()));
}

TEST_F(EndToEndTest, SessionClosedBeforeApprovalEndsQuietly) {
  Fakes::AutoApproval approval;
  approval.close_before_approve = true;
  StartService(kSucceedingPlan, approval);

  // A close before the approval counts as a normal end: status 0, no completion report, no log
  // file and no product folder.
  EXPECT_EQ(Run("-s"), 0);

  EXPECT_EQ(Received(),
            (std::vector<std::string>{"CreateSession 100 ''",
                                      "SessionSilent  d41d8cd98f00b204e9800998ecf8427e"}));
  EXPECT_FALSE(fs::exists(LogFile()));
  EXPECT_FALSE(fs::exists(Root()));
}

TEST_F(EndToEndTest, InstallerOlderThanTheMinimumAsksForANewVersion) {
  Fakes::AutoApproval approval;
  // One above the program's own 3.4.1.1057 in the last part, the smallest difference that must be
  // refused. StartService keeps it because it is not empty.
  approval.min_setup_version = "3.4.1.1058";
  StartService(kSucceedingPlan, approval);

  EXPECT_EQ(Run("-s"), kFailureStatus);

  // The completion directly follows the login, which shows that no installation step was reported
  // before the version was refused.
  EXPECT_EQ(Received(),
            (std::vector<std::string>{
                "CreateSession 100 ''", "SessionSilent  d41d8cd98f00b204e9800998ecf8427e",
                std::string("CompleteSession You use old version of Quillon. You have to download "
                            "new version. Url: ") +
                    kAccountUrl}));
  EXPECT_NE(ReadFile(LogFile()).find("FAIL [InstallArgsHandler] Asked install new version: "
                                     "3.4.1.1058, current version: 3.4.1.1057"),
            std::string::npos);
}

TEST_F(EndToEndTest, InteractiveRunOpensTheApprovalPageAndGoesOn) {
  StartService(PlanExitingWith(-5));

  EXPECT_EQ(Run(""), kFailureStatus);

  EXPECT_EQ(Opened(), "https://setup.test.orbenit.example?token=" + SetupToken() + "\n");
  // With no listening call both the token and the end of the expected address would be empty, so
  // the comparison above needs this check.
  EXPECT_FALSE(SetupToken().empty());
  const auto received = Received();
  // Without -s there is no SessionSilent call, so the first step directly follows CreateSession.
  // If the list is too short, at() throws and the test fails.
  EXPECT_EQ(received.at(1), "SessionLog Install product");
  EXPECT_EQ(received.at(2), "SessionProgress 9");
}

TEST_F(EndToEndTest, InteractiveRunWithoutAnOpenerFails) {
  // PATH holds only this folder, so no other opener can take its place.
  fs::remove(bin_ / "xdg-open");
  StartService(kSucceedingPlan);

  EXPECT_EQ(Run(""), kFailureStatus);

  const auto received = Received();
  ASSERT_EQ(received.size(), 2u);
  // rfind from position 0 finds the text only at the very start, so this checks the prefix and
  // leaves the rest of the message open.
  EXPECT_EQ(received[1].rfind("CompleteSession Installation error: ", 0), 0u) << received[1];
}

TEST_F(EndToEndTest, InteractiveRunWhoseOpenerFindsNoHandlerFails) {
  // Here the opener starts but reports a failure, and its exit code has to appear in the message.
  WriteScript("xdg-open", "exit 3\n");
  StartService(kSucceedingPlan);

  EXPECT_EQ(Run(""), kFailureStatus);

  const auto received = Received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(
      received[1],
      "CompleteSession Installation error: xdg-open could not open the address: exit code 3.");
  EXPECT_NE(ReadFile(LogFile()).find("FAIL [InstallArgsHandler] Installation error: xdg-open"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(Root() / "TJ5"));
}

TEST_F(EndToEndTest, ArgumentsThatAreNotUtf8ReachTheServiceWithReplacementCharacters) {
  StartService(PlanExitingWith(-5));

  // The literal is split after \xFF because a hex escape takes in every hex digit that follows,
  // and the "1" would become part of it.
  EXPECT_EQ(Run("-s -a \xFF"
                "1 -u \xFFme -p \xFF\xFE"),
            kFailureStatus);

  const auto received = Received();
  ASSERT_GE(received.size(), 2u) << ReadFile(LogFile());
  EXPECT_EQ(received[0],
            "CreateSession 100 '\uFFFD"
            "1'");
  // Each character outside ASCII is hashed as "?": the digest of "??".
  EXPECT_EQ(received[1], "SessionSilent \uFFFDme ea03fcb8c47822bce772cf6c07d0ebbb");
}

// Fendrel's progress lines as it prints them, "Progress: 1/count" up to "Progress: count/count".
std::string ProgressLines(int count) {
  std::string lines;
  for (int i = 1; i <= count; ++i) {
    lines += "Progress: " + std::to_string(i) + "/" + std::to_string(count) + "\n";
  }
  return lines;
}

// The values of the "SessionProgress" calls between two calls, as received.
std::vector<int> ProgressBetween(std::vector<std::string>::const_iterator from,
                                 std::vector<std::string>::const_iterator to) {
  static const std::string kProgress = "SessionProgress ";
  std::vector<int> values;
  for (auto at = from; at != to; ++at) {
    if (at->rfind(kProgress, 0) == 0) values.push_back(std::stoi(at->substr(kProgress.size())));
  }
  return values;
}

TEST_F(EndToEndTest, ProgressKeepsUpWithASlowServiceAndEndsEachStepAtItsLastLine) {
  // Far more lines than a service that takes 20 ms per report could take one by one.
  constexpr int kFetchLines = 2000;
  constexpr int kApplyLines = 1000;
  const nlohmann::json plan = {{"runs",
                                {{{"exit", 0}},
                                 {{"exit", 0}},
                                 {{"stdout", ProgressLines(kFetchLines)}, {"sleep_ms", 300}},
                                 {{"stdout", ProgressLines(kApplyLines)}, {"sleep_ms", 300}}}}};
  StartService(plan.dump());
  service_->SetCallDelay("SessionProgress", std::chrono::milliseconds(20));
  service_->SetCallDelay("CompleteSession", std::chrono::milliseconds(200));

  ASSERT_EQ(Run("-s -d"), 0) << ReadFile(LogFile());

  const std::vector<std::string> received = Received();
  const auto fetch =
      std::find(std::find(received.begin(), received.end(), "SessionLog Install product") + 1,
                received.end(), "SessionLog Install product");
  const auto apply = std::find(received.begin(), received.end(), "SessionLog Prepare environment");
  const auto complete = std::find(received.begin(), received.end(), "CompleteSession ");
  ASSERT_TRUE(fetch < apply && apply < complete && complete != received.end())
      << testing::PrintToString(received);
  // Within a step the values only rise, and the step's last line gives its last value before
  // the next step's name, or the final report, reaches the service; nothing comes after that.
  for (const auto& [values, first, last] :
       {std::make_tuple(ProgressBetween(fetch, apply), 30, 90),
        std::make_tuple(ProgressBetween(apply, complete), 90, 100)}) {
    ASSERT_FALSE(values.empty()) << testing::PrintToString(received);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << testing::PrintToString(values);
    EXPECT_GE(values.front(), first) << testing::PrintToString(values);
    EXPECT_EQ(values.back(), last) << testing::PrintToString(values);
  }
  EXPECT_EQ(complete + 1, received.end()) << testing::PrintToString(received);

  // Every line's report is logged, sent or not.
  const std::string log = ReadFile(LogFile());
  for (const auto& [lines, last_entry] : {std::make_pair(kFetchLines, "] 2000/2000 (90%)\r\n"),
                                          std::make_pair(kApplyLines, "] 1000/1000 (100%)\r\n")}) {
    const std::string of = "/" + std::to_string(lines) + " (";
    std::size_t logged = 0;
    for (std::size_t at = log.find(of); at != std::string::npos; at = log.find(of, at + 1))
      ++logged;
    EXPECT_EQ(logged, static_cast<std::size_t>(lines)) << of;
    EXPECT_NE(log.find(last_entry), std::string::npos) << last_entry;
  }
}

// Checks the archive's wrapper script: it must replace itself with the fake through exec, which
// keeps the process id. If it started the fake as a child, killing the wrapper would leave the
// fake running.
TEST(FendrelStandInTest, IsTheFakeItselfSoThatKillingItEndsTheFake) {
  TestSupport::TestFolder folder;
  EndToEnd::WriteFendrelArchive(ORBENIT_FAKE_FENDREL, R"({"runs": [{"block": true}]})",
                                folder / "fendrel.zip");
  Runtime::ExtractZipToDirectory(folder / "fendrel.zip", folder / "unpacked");
  Runtime::ProcessStartInfo start_info;
  start_info.file_name = (folder / "unpacked" / "fendrel").string();
  auto process = Runtime::Process::Start(start_info);

  const fs::path record = folder / "unpacked" / "fake-fendrel-record.jsonl";
  std::string line;
  // Waits up to 5 seconds for a line that ends in a line break, so that a half-written record is
  // not parsed.
  for (int i = 0; i < 200 && (line.empty() || line.back() != '\n'); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (fs::exists(record)) line = ReadFile(record);
  }
  const int fake = nlohmann::json::parse(line)["pid"].get<int>();
  // An EXPECT and not an ASSERT, so that the kill calls below still run when the ids differ.
  EXPECT_EQ(fake, process->Id());
  process->Kill();
  EXPECT_TRUE(process->WaitForExit(std::chrono::seconds(5)));
  // Ends the fake when it turned out to be a process of its own, so that a failed test leaves
  // nothing running.
  if (fake != process->Id()) ::kill(fake, SIGKILL);
}

// Runs where what reaches the program's standard output and error is the question.
class EndToEndConsoleTest : public EndToEndTest {};

TEST_F(EndToEndConsoleTest, ReplyThatIsNotUtf8IsNamedInTheLogAndNothingReachesTheConsole) {
  service_ = ListenOnTheProgramsPort();
  // A setup token whose bytes are not UTF-8.
  service_->ExpectCreateSessionReplyBytes(std::string("\x0A\x02\xC3\x28", 4));

  const ConsoleRun run = RunCatchingTheConsole("-s");

  EXPECT_EQ(run.status, kFailureStatus);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.error, "");
  const std::string log = ReadFile(LogFile());
  EXPECT_NE(log.find(" [Protobuf] "), std::string::npos) << log;
  EXPECT_NE(log.find("String field "
                     "'Orbenit.Platform.WebSetupService.V1.CreateSessionResponse.setup_token' "
                     "contains invalid UTF-8 data"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("CRIT [SetupProgram] Execute command exception: Failed to parse a "
                     "CreateSessionResponse from a reply of 4 bytes. \r\n"),
            std::string::npos)
      << log;
  EXPECT_TRUE(service_->Problems().empty());
}

TEST_F(EndToEndConsoleTest, WhatTheOpenerPrintsReachesNoConsole) {
  // A real opener may complain, on either stream, about the desktop it runs in.
  WriteScript("xdg-open", "echo 'opener output'; echo 'opener error' >&2; exit 3\n");
  StartService(kSucceedingPlan);

  const ConsoleRun run = RunCatchingTheConsole("");

  EXPECT_EQ(run.status, kFailureStatus);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.error, "");
}

TEST_F(EndToEndConsoleTest, GrpcTracersLeaveNeitherThePasswordDigestNorATokenInTheLog) {
  constexpr const char* kDigest = "5f4dcc3b5aa765d61d8327deb882cf99";  // of "password"
  constexpr const char* kApprovalToken = "approval-token-of-a-traced-run";
  for (const char* trace : {"secure_endpoint", "all"}) {
    SCOPED_TRACE(trace);
    fs::remove_all(Root());
    // gRPC reads GRPC_TRACE when it initializes: the stand-in's gRPC in this process has done
    // so before it is set, and the program's does so at its start.
    environment_.Unset("GRPC_TRACE");
    Fakes::AutoApproval approval;
    approval.token = kApprovalToken;
    // A run that fails at set-config has sent and received every kind of call by then.
    StartService(PlanExitingWith(-5), approval);
    environment_.Set("GRPC_TRACE", trace);

    const ConsoleRun run = RunCatchingTheConsole("-s -u user@example.com -p password -v");

    EXPECT_EQ(run.status, kFailureStatus);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.error, "");
    const std::string log = ReadFile(LogFile());
    ASSERT_FALSE(SetupToken().empty());
    for (const std::string& secret :
         {std::string(kDigest), std::string(kApprovalToken), SetupToken()}) {
      EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
    if (std::string(trace) == "all") {
      // The other tracers are on: "api" logs every batch of a call.
      EXPECT_NE(log.find("grpc_call_start_batch("), std::string::npos);
    }
    environment_.Unset("GRPC_TRACE");
    service_.reset();
  }
}

std::shared_ptr<CloseCue> EndToEndTest::ScriptCloseDuringApply(
    const std::string& plan, std::chrono::milliseconds close_after) {
  const std::string check_sum =
      EndToEnd::WriteFendrelArchive(ORBENIT_FAKE_FENDREL, plan, folder_ / "served" / "fendrel.zip");
  http_ = std::make_unique<TestSupport::FakeHttpServer>(folder_ / "served");
  service_ = ListenOnTheProgramsPort();
  V1::CreateSessionResponse created;
  created.set_setup_token("setup-token-1");
  created.set_min_setup_version("3.4.1.1057");
  service_->ExpectCreateSession(created);
  service_->ExpectSessionSilent();
  // The listening subscribes again after the first stream.
  service_->ExpectSessionListening(Fakes::Subscription::EndingOk(
      {Fakes::ApprovedEvent("approval-token", http_->Url("/fendrel.zip"), kFendrelVersion,
                            check_sum, http_->Url("/sdk-installer"), "8.0.100")}));
  service_->ExpectSessionListening(Fakes::Subscription::StayingOpen({Fakes::ClosedEvent()}));
  for (int i = 0; i < 3; ++i) service_->ExpectSessionLog();
  // Spare entries: how many progress reports a run sends is not this test's concern.
  for (int i = 0; i < 10; ++i) service_->ExpectSessionProgress();
  service_->ExpectCompleteSession();
  auto cue = std::make_shared<CloseCue>();
  const fs::path record =
      Root() / "TJ5" / "Fendrel" / kFendrelVersion / "fake-fendrel-record.jsonl";
  service_->SetCallListener([record, cue, close_after](const Fakes::RecordedCall& call) {
    if (call.method != "SessionListening" || ++cue->subscriptions < 2) return;
    // Holds the second stream's items back until the cue.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!cue->run_ended && std::chrono::steady_clock::now() < deadline) {
      const std::string text = fs::exists(record) ? ReadFile(record) : "";
      if (std::count(text.begin(), text.end(), '\n') >= 4) {
        std::this_thread::sleep_for(close_after);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  return cue;
}

TEST_F(EndToEndTest, SessionClosedWhileApplyRunsTakesTheFailurePath) {
  // set-config, authorize-v2 and fetch succeed; apply hangs until it is killed.
  const std::string plan = R"({"runs": [{"exit": 0}, {"exit": 0}, {"exit": 0},
                                         {"stdout": "applying\n", "block": true}]})";
  const auto cue = ScriptCloseDuringApply(plan, std::chrono::milliseconds(0));

  const int status = Run("-s -d");
  cue->run_ended = true;

  EXPECT_EQ(status, kFailureStatus);
  const auto received = Received();
  EXPECT_EQ(std::count(received.begin(), received.end(), "CompleteSession "), 0)
      << "a success report";
  EXPECT_EQ(received.back(),
            "CompleteSession Installation error: Fendrel command was cancelled: apply");
  EXPECT_FALSE(fs::exists(Root() / "TJ5")) << "a first installation is removed again";
  const std::string log = ReadFile(LogFile());
  EXPECT_NE(log.find("INFO [Orbenit.Platform.Product.Setup.FendrelCommands] Process killed"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Finish web setup"), std::string::npos);
}

TEST_F(EndToEndTest, SessionClosedJustAfterApplyEndedByItselfStillSucceeds) {
  // "apply" ends with 0 a moment after its start; the session closes while the runner still
  // sleeps before its next look at the tool.
  const std::string plan = R"({"runs": [{"exit": 0}, {"exit": 0}, {"exit": 0},
                                         {"stdout": "Progress: 1/1\n", "sleep_ms": 100}]})";
  const auto cue = ScriptCloseDuringApply(plan, std::chrono::milliseconds(500));

  const int status = Run("-s -d");
  cue->run_ended = true;

  EXPECT_EQ(status, 0) << ReadFile(LogFile());
  const auto received = Received();
  EXPECT_EQ(received.back(), "CompleteSession ");
  EXPECT_TRUE(fs::is_directory(Root() / "TJ5" / "Fendrel" / kFendrelVersion));
  const std::string log = ReadFile(LogFile());
  EXPECT_NE(log.find("INFO [Orbenit.Platform.Product.Setup.FendrelCommands] Process killed"),
            std::string::npos)
      << "the runner saw the token\n"
      << log;
  EXPECT_NE(log.find("INFO [InstallArgsHandler] Finish web setup"), std::string::npos);
}

}  // namespace
