/*
 * Runs the fake web setup service as a separate process and drives it with the product's own
 * session classes. StartProgram hands over the certificates, waits for the program to print its
 * address and connects client_ to it, so each test must call it before it makes a session factory.
 * The tests then take a session to its end and check what the client sees, and one also checks the
 * file in which the program records its calls.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "FakeServiceFixture.h"
#include "RecordingLogger.h"
#include "Runtime/Errors.h"
#include "Runtime/Process.h"
#include "TestFolder.h"
#include "WebSetups/WebSetupChannel.h"
#include "WebSetups/WebSetupSessionFactory.h"

namespace {

using Orbenit::Platform::Product::Setup::WebSetups::InstallationData;
using Orbenit::Platform::Product::Setup::WebSetups::WebSetupChannel;
using Orbenit::Platform::Product::Setup::WebSetups::WebSetupServiceSessionApiClient;
using Orbenit::Platform::Product::Setup::WebSetups::WebSetupSession;
using Orbenit::Platform::Product::Setup::WebSetups::WebSetupSessionFactory;
using namespace std::chrono_literals;

// The standalone fake service, run as the end-to-end tests run it.
class FakeWebSetupServiceProgramTest : public testing::Test {
 protected:
  // Returns void because ASSERT_TRUE leaves the function without a value. The folder, address and
  // client are members, so they last until the test ends.
  void StartProgram(std::vector<std::string> arguments) {
    // The program takes the certificates that it finds, those that this process trusts.
    const Fakes::TestCertificates& certificates = TestSupport::ProcessCertificates();
    TestSupport::WriteFile(folder_ / "certs" / "ca.pem", certificates.ca_pem);
    TestSupport::WriteFile(folder_ / "certs" / "server.pem", certificates.server_certificate_pem);
    TestSupport::WriteFile(folder_ / "certs" / "server.key", certificates.server_key_pem);
    arguments.insert(arguments.end(), {"--cert-folder", (folder_ / "certs").string(),
                                       "--calls-file", (folder_ / "calls.jsonl").string()});
    Runtime::ProcessStartInfo start_info;
    start_info.file_name = ORBENIT_FAKE_WEB_SETUP_SERVICE;
    start_info.argument_list = arguments;
    start_info.redirect_standard_output = true;
    program_ = Runtime::Process::Start(start_info, [this](const std::optional<std::string>& line) {
      std::lock_guard lock(mutex_);
      if (line && url_.empty() && line->starts_with("Listening on ")) {
        url_ = line->substr(std::string("Listening on ").size());
      }
      ready_.notify_all();
    });
    std::unique_lock lock(mutex_);
    // The predicate is checked before waiting, so an address that was printed earlier is not
    // missed, and a spurious wake-up does no harm.
    ASSERT_TRUE(ready_.wait_for(lock, 10s, [this] { return !url_.empty(); }));
    client_ = std::make_shared<WebSetupServiceSessionApiClient>(WebSetupChannel::Create(url_));
  }

  // program_ is empty when the test failed before the start, hence the test for null.
  void TearDown() override {
    if (program_) program_->Kill();
  }

  TestSupport::TestFolder folder_;
  std::unique_ptr<Runtime::Process> program_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::string url_;
  std::shared_ptr<WebSetupServiceSessionApiClient> client_;
  std::shared_ptr<TestSupport::RecordingLogger> logger_ =
      std::make_shared<TestSupport::RecordingLogger>();
};

TEST_F(FakeWebSetupServiceProgramTest, ApprovesEverySessionAndWritesTheCallsItReceived) {
  // Port 0 lets the system pick a free port, so tests can run side by side. This is why the
  // address has to be read from the program's output.
  StartProgram({"--port", "0", "--user-name", "bob", "--token", "tok", "--fendrel-url",
                "https://127.0.0.1:1/f.zip", "--fendrel-version", "1.2", "--fendrel-checksum",
                "abc", "--sdk-url", "https://127.0.0.1:1/sdk", "--sdk-min-version", "8.0.100",
                "--min-setup-version", "3.0.0.0"});
  WebSetupSessionFactory factory(client_, logger_);
  const auto session = factory.Start(100, std::nullopt, {});
  EXPECT_EQ(session->MinQuillonVersion(), "3.0.0.0");
  EXPECT_EQ(session->WaitApprove(),
            InstallationData("bob", "tok", "https://127.0.0.1:1/f.zip", "1.2", "abc",
                             "https://127.0.0.1:1/sdk", "8.0.100"));
  session->Log("Step", {});
  session->Complete(std::nullopt, {});
  // The listening task is not reachable through the type that Start returns, hence the cast. It is
  // copied before Dispose and waited for after it, so the listening call has ended before the file
  // is read.
  const auto listening = *std::dynamic_pointer_cast<WebSetupSession>(session)->ListeningTask();
  session->Dispose();
  listening.Wait();

  const std::string token = session->SetupToken();
  // One JSON line is expected for each call, in the order received. The token is known only at run
  // time and is spliced in. The absent version and the absent error message both arrive as empty
  // strings.
  EXPECT_EQ(TestSupport::ReadFile(folder_ / "calls.jsonl"),
            R"({"call":"CreateSession","request":{"quality":100,"version":"","rid":["win-x64"]}})"
            "\n"
            R"({"call":"SessionListening","request":{"setup_token":")" +
                token + "\"}}\n" + R"({"call":"SessionLog","request":{"setup_token":")" + token +
                R"(","level":"LOG_LEVEL_INFO","message":"Step"}})"
                "\n" +
                R"({"call":"CompleteSession","request":{"setup_token":")" + token +
                R"(","error_message":""}})"
                "\n");
}

// Closing in place of approving must not leave WaitApprove blocked: it ends with
// TaskCanceledError, and by then the InstallationClosed token is already cancelled.
TEST_F(FakeWebSetupServiceProgramTest, ClosesTheSessionInPlaceOfTheApprovalWhenAsked) {
  StartProgram({"--close-before-approve"});
  WebSetupSessionFactory factory(client_, logger_);
  const auto session = factory.Start(100, std::nullopt, {});
  EXPECT_THROW(session->WaitApprove(), Runtime::TaskCanceledError);
  EXPECT_TRUE(session->InstallationClosed().IsCancellationRequested());
}

}  // namespace
