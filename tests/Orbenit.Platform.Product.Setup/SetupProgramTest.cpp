#include <gmock/gmock.h>
#include <grpc/support/log.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Args/InstallArgs.h"
#include "Orbenit.Platform.CheckSum.Calculator/DirectoryCheckSum.h"
#include "Orbenit.Platform.Installer.Base/SetupUtils.h"
#include "RecordingLogger.h"
#include "SetupProgram.h"
#include "TestFolder.h"
#include "WebSetups/FakeServiceFixture.h"
#include "WebSetups/WebSetupChannelLogging.h"
#include "WebSetups/WebSetupSession.h"

namespace Orbenit::Platform::Product::Setup {
namespace {

namespace fs = std::filesystem;
namespace V1 = ::Orbenit::Platform::WebSetupService::V1;
using namespace std::chrono_literals;
using testing::Each;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Not;

// The objects of the wiring, over a stand-in session service, write into one recording logger
// factory; each entry shows the category of the logger that its object was given.
class SetupProgramTest : public testing::Test {
 protected:
  SetupProgramTest() {
    environment_.Set("HOME", (folder_ / "home").string());
    environment_.Set("XDG_DATA_HOME", (folder_ / "data").string());
  }

  ~SetupProgramTest() override {
    // The wiring routed the libraries' lines to this test's factory for the whole process.
    WebSetups::WebSetupChannelLogging::Route(nullptr);
  }

  // The categories of the entries whose message template is the one given.
  std::vector<std::string> CategoriesOf(const std::string& message_template) const {
    std::vector<std::string> categories;
    for (const TestSupport::LogEntry& entry : factory_->Entries()) {
      if (entry.message_template == message_template) categories.push_back(entry.category);
    }
    return categories;
  }

  // A Fendrel version folder that holds the stand-in tool, as a download would leave it.
  fs::path FendrelVersionFolder() const {
    const fs::path folder =
        fs::path(Installer::Base::SetupUtils::GetOrbenRoot()) / "TJ5" / "Fendrel" / "1.0";
    fs::create_directories(folder / "bin");
    fs::copy_file(ORBENIT_FAKE_FENDREL, folder / "bin" / "Fendrel");
    TestSupport::WriteFile(folder / "fendrel.json", R"({"run": "bin\\Fendrel"})");
    return folder;
  }

  TestSupport::TestFolder folder_;
  TestSupport::ScopedEnvironment environment_;
  Fakes::FakeWebSetupService service_{TestSupport::ProcessCertificates()};
  std::shared_ptr<TestSupport::RecordingLoggerFactory> factory_ =
      std::make_shared<TestSupport::RecordingLoggerFactory>();
};

TEST_F(SetupProgramTest, EveryObjectLogsUnderTheCategoryOfItsClass) {
  const SetupServices services = SetupProgram::ConfigureService(
      std::make_shared<Args::InstallArgs>(), factory_, service_.Url());

  // A session of the wiring's session factory, on the wiring's client: the service ends the
  // first subscription with CANCELLED, and the close ends the second.
  V1::CreateSessionResponse response;
  response.set_setup_token("s1");
  service_.ExpectCreateSession(response);
  service_.ExpectSessionListening(
      Fakes::Subscription::EndingWith(grpc::Status(grpc::StatusCode::CANCELLED, "gone")));
  service_.ExpectSessionListening(Fakes::Subscription::StayingOpen());
  const auto session = services.web_setup_session_factory->Start(100, std::nullopt, {});
  ASSERT_TRUE(service_.WaitForCalls(2, 5s, "SessionListening"));
  const Runtime::BackgroundTask listening =
      *std::dynamic_pointer_cast<WebSetups::WebSetupSession>(session)->ListeningTask();
  session->Dispose();
  listening.Wait();
  EXPECT_THAT(service_.Problems(), IsEmpty());

  const fs::path version_folder = FendrelVersionFolder();
  services.tool_installer->InstallFendrel(
      "1.0", "https://127.0.0.1:1/never-downloaded.zip",
      CheckSum::Calculator::DirectoryCheckSum::Calculate(version_folder.string(), {}, {}), {});
  services.fendrel_commands->SetConfig(100, "", "", "", false, version_folder, {});
  gpr_log(__FILE__, 1, GPR_LOG_SEVERITY_INFO, "a line of gRPC");

  EXPECT_THAT(CategoriesOf("Rpc cancelled"),
              ElementsAre("Orbenit.Platform.Product.Setup.WebSetups.WebSetupSession",
                          "Orbenit.Platform.Product.Setup.WebSetups.WebSetupSession"));
  EXPECT_THAT(CategoriesOf("Downloading folder '{TargetFolder}' doesn't change, skip downloading"),
              ElementsAre("Orbenit.Platform.Product.Setup.ToolInstaller"));
  EXPECT_THAT(CategoriesOf("Execute Fendrel command: {Arg}. Exec path: {Path}"),
              ElementsAre("Orbenit.Platform.Product.Setup.FendrelCommands"));
  EXPECT_THAT(
      CategoriesOf("{File}:{Line} {Message}"),
      testing::AllOf(Not(IsEmpty()), Each(WebSetups::WebSetupChannelLogging::kGrpcCategory)));
}

}  // namespace
}  // namespace Orbenit::Platform::Product::Setup
