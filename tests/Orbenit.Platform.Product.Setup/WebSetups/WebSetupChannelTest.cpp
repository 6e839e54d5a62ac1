#include <grpcpp/support/validate_service_config.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "WebSetups/WebSetupChannel.h"

namespace {

using Orbenit::Platform::Product::Setup::WebSetups::WebSetupChannel;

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

}  // namespace
