/*
 * Tests the static helpers of WebSetupChannel: address parsing, the retry configuration and the
 * routing of gRPC's own log lines into a logger factory. The logging tests install a factory,
 * write through gpr_log and then look at what arrived. Each of them passes a null factory before
 * its grpc_shutdown, so that its routing does not carry over into the next test.
 */
#include <grpc/grpc.h>
#include <grpc/support/log.h>
#include <grpcpp/support/validate_service_config.h>
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>

#include "Args/InstallArgs.h"
#include "Logger/LogBuffer.h"
#include "Logger/SetupLoggerFactory.h"
#include "RecordingLogger.h"
#include "TestFolder.h"
#include "WebSetups/WebSetupChannel.h"

namespace {

using Orbenit::Platform::Product::Setup::WebSetups::WebSetupChannel;
namespace Setup = Orbenit::Platform::Product::Setup;

TEST(WebSetupChannelTest, TargetIsHostAndPortOfTheAddress) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://websetup.orbenit.example/", "websetup.orbenit.example:443"},
      {"https://websetup.orbenit.example", "websetup.orbenit.example:443"},
      {"https://127.0.0.1:5001/", "127.0.0.1:5001"},
      {"HTTPS://Host:8443/api?x#y", "Host:8443"},
      {"https://[::1]:5001/", "[::1]:5001"},
  };
  for (const auto& [url, target] : cases) EXPECT_EQ(WebSetupChannel::Target(url), target) << url;
}

TEST(WebSetupChannelTest, AddressThatDoesNotParseFailsWhenTheChannelIsBuilt) {
  // Covers a missing or wrong scheme, a missing host, and ports that are empty, zero, above 65535
  // or followed by letters, as well as a space in the address and an unclosed bracket. The error
  // must come from Create itself, not from a later call.
  for (const char* url :
       {"", "websetup.orbenit.example", "http://host/", "https://", "https:///path",
        "https://host:/", "https://host:0/", "https://host:65536/", "https://host:12ab/",
        "https://us er@host/", "https://[::1/", "ftp://host/"}) {
    EXPECT_THROW(WebSetupChannel::Create(url), std::invalid_argument) << url;
  }
}

TEST(WebSetupChannelTest, ServiceConfigIsValidAndHoldsOnlyTheRetryPolicy) {
  // The validator returns an error text, so an empty result means that gRPC accepts the JSON.
  EXPECT_EQ(grpc::experimental::ValidateServiceConfigJSON(WebSetupChannel::ServiceConfigJson()),
            "");
  // Compared as text, so key order and spacing count. The empty name object applies the policy to
  // every method. maxAttempts includes the first try, which leaves two retries.
  EXPECT_EQ(WebSetupChannel::ServiceConfigJson(),
            R"({"methodConfig":[{"name":[{}],"retryPolicy":{"maxAttempts":3,)"
            R"("initialBackoff":"1s","maxBackoff":"10s","backoffMultiplier":1.5,)"
            R"("retryableStatusCodes":["UNAVAILABLE"]}}]})");
}

TEST(WebSetupChannelTest, GrpcLogLinesReachTheLoggerFactory) {
  auto factory = std::make_shared<TestSupport::RecordingLoggerFactory>();
  grpc_init();  // gRPC prints nothing before it is initialized
  WebSetupChannel::RouteGrpcLogging(factory);
  gpr_log(__FILE__, 7, GPR_LOG_SEVERITY_ERROR, "channel %s", "broke");
  WebSetupChannel::RouteGrpcLogging(nullptr);
  grpc_shutdown();

  EXPECT_EQ(factory->Categories(), std::vector<std::string>{"Grpc"});
  const auto entries = factory->Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, Runtime::LogLevel::Error);
  // The 7 is the line number handed to gpr_log, not the position of that call in the source.
  EXPECT_EQ(entries[0].message, std::string(__FILE__) + ":7 channel broke");
}

TEST(WebSetupChannelTest, EveryGrpcLineMeetsTheLevelRuleWhateverGrpcVerbositySays) {
  TestSupport::ScopedEnvironment environment;
  // gRPC reads it when it is first initialized, unless its verbosity was set before.
  environment.Set("GRPC_VERBOSITY", "ERROR");
  // The debug line must appear exactly when verbose is set, the other two in both passes. With
  // GRPC_VERBOSITY at ERROR, the info line shows that the variable does not decide what gets
  // through.
  for (const bool verbose : {false, true}) {
    auto buffer = std::make_shared<Setup::Logger::LogBuffer>();
    auto install_args = std::make_shared<Setup::Args::InstallArgs>();
    install_args->SetVerbose(verbose);
    WebSetupChannel::RouteGrpcLogging(
        std::make_shared<Setup::Logger::SetupLoggerFactory>(buffer, install_args));
    grpc_init();
    gpr_log("channel.cc", 1, GPR_LOG_SEVERITY_DEBUG, "debug line");
    gpr_log("channel.cc", 2, GPR_LOG_SEVERITY_INFO, "info line");
    gpr_log("channel.cc", 3, GPR_LOG_SEVERITY_ERROR, "error line");
    WebSetupChannel::RouteGrpcLogging(nullptr);
    grpc_shutdown();

    // Held to the end of the pass because log is a reference into the buffer, not a copy.
    std::lock_guard lock(buffer->Mutex());
    const std::string& log = buffer->Bytes();
    EXPECT_EQ(log.find(" DBUG [Grpc] channel.cc:1 debug line\r\n") != std::string::npos, verbose)
        << log;
    EXPECT_NE(log.find(" INFO [Grpc] channel.cc:2 info line\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" FAIL [Grpc] channel.cc:3 error line\r\n"), std::string::npos) << log;
  }
}

TEST(WebSetupChannelTest, GrpcLogLineAfterTheLogClosedIsDropped) {
  auto buffer = std::make_shared<Setup::Logger::LogBuffer>();
  grpc_init();
  WebSetupChannel::RouteGrpcLogging(std::make_shared<Setup::Logger::SetupLoggerFactory>(
      buffer, std::make_shared<Setup::Args::InstallArgs>()));
  // Closed while the route is still in place, so the next line reaches a logger whose buffer no
  // longer accepts text; that must not throw through gpr_log.
  buffer->Close();
  EXPECT_NO_THROW(gpr_log(__FILE__, 7, GPR_LOG_SEVERITY_ERROR, "late"));
  WebSetupChannel::RouteGrpcLogging(nullptr);
  grpc_shutdown();
}

}  // namespace
