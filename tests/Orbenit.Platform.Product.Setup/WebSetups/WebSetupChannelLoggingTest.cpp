#include <grpc/grpc.h>
#include <grpc/support/log.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "Args/InstallArgs.h"
#include "Logger/LogBuffer.h"
#include "Logger/SetupLoggerFactory.h"
#include "RecordingLogger.h"
#include "TestFolder.h"
#include "WebSetupServiceSession.pb.h"
#include "WebSetups/WebSetupChannelLogging.h"

namespace {

using Orbenit::Platform::Product::Setup::WebSetups::WebSetupChannelLogging;
namespace Setup = Orbenit::Platform::Product::Setup;
namespace V1 = Orbenit::Platform::WebSetupService::V1;

TEST(WebSetupChannelLoggingTest, GrpcLogLinesReachTheLoggerFactory) {
  auto factory = std::make_shared<TestSupport::RecordingLoggerFactory>();
  grpc_init();  // gRPC prints nothing before it is initialized
  WebSetupChannelLogging::Route(factory);
  gpr_log(__FILE__, 7, GPR_LOG_SEVERITY_ERROR, "channel %s", "broke");
  WebSetupChannelLogging::Route(nullptr);
  grpc_shutdown();

  const auto entries = factory->Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].category, "Grpc");
  EXPECT_EQ(entries[0].level, Runtime::LogLevel::Error);
  EXPECT_EQ(entries[0].message, std::string(__FILE__) + ":7 channel broke");
}

TEST(WebSetupChannelLoggingTest, ProtobufLinesReachTheLoggerFactoryUnderTheirOwnCategory) {
  auto factory = std::make_shared<TestSupport::RecordingLoggerFactory>();
  WebSetupChannelLogging::Route(factory);
  // A user name that is not UTF-8: protobuf refuses the item and says why.
  V1::SessionAuthorizedEvent event;
  EXPECT_FALSE(event.ParseFromString(std::string("\x0A\x02\xFF\xFE", 4)));
  WebSetupChannelLogging::Route(nullptr);

  const auto entries = factory->Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].category, "Protobuf");
  EXPECT_EQ(entries[0].level, Runtime::LogLevel::Error);
  EXPECT_NE(entries[0].message.find(
                "String field 'Orbenit.Platform.WebSetupService.V1.SessionAuthorizedEvent."
                "user_name' contains invalid UTF-8 data"),
            std::string::npos)
      << entries[0].message;
}

TEST(WebSetupChannelLoggingTest, EveryGrpcLineMeetsTheLevelRuleWhateverGrpcVerbositySays) {
  TestSupport::ScopedEnvironment environment;
  // gRPC reads it when it is first initialized, unless its verbosity was set before.
  environment.Set("GRPC_VERBOSITY", "ERROR");
  for (const bool verbose : {false, true}) {
    auto buffer = std::make_shared<Setup::Logger::LogBuffer>();
    auto install_args = std::make_shared<Setup::Args::InstallArgs>();
    install_args->SetVerbose(verbose);
    WebSetupChannelLogging::Route(
        std::make_shared<Setup::Logger::SetupLoggerFactory>(buffer, install_args));
    grpc_init();
    gpr_log("channel.cc", 1, GPR_LOG_SEVERITY_DEBUG, "debug line");
    gpr_log("channel.cc", 2, GPR_LOG_SEVERITY_INFO, "info line");
    gpr_log("channel.cc", 3, GPR_LOG_SEVERITY_ERROR, "error line");
    WebSetupChannelLogging::Route(nullptr);
    grpc_shutdown();

    std::lock_guard lock(buffer->Mutex());
    const std::string& log = buffer->Bytes();
    EXPECT_EQ(log.find(" DBUG [Grpc] channel.cc:1 debug line\r\n") != std::string::npos, verbose)
        << log;
    EXPECT_NE(log.find(" INFO [Grpc] channel.cc:2 info line\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" FAIL [Grpc] channel.cc:3 error line\r\n"), std::string::npos) << log;
  }
}

TEST(WebSetupChannelLoggingTest, LibraryLineAfterTheLogClosedIsDropped) {
  auto buffer = std::make_shared<Setup::Logger::LogBuffer>();
  grpc_init();
  WebSetupChannelLogging::Route(std::make_shared<Setup::Logger::SetupLoggerFactory>(
      buffer, std::make_shared<Setup::Args::InstallArgs>()));
  buffer->Close();
  EXPECT_NO_THROW(gpr_log(__FILE__, 7, GPR_LOG_SEVERITY_ERROR, "late"));
  V1::SessionAuthorizedEvent event;
  EXPECT_NO_THROW(event.ParseFromString(std::string("\x0A\x01\xFF", 3)));
  WebSetupChannelLogging::Route(nullptr);
  grpc_shutdown();
}

}  // namespace
