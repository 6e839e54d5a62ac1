#include "WebSetups/WebSetupChannel.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>

#include "WebSetups/WebSetupChannelLogging.h"

namespace Orbenit::Platform::Product::Setup::WebSetups {

namespace {

constexpr std::string_view kScheme = "https://";

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char expected, char actual) {
           return std::tolower(static_cast<unsigned char>(actual)) == expected;
         });
}

[[noreturn]] void ThrowInvalid(const std::string& web_setup_url) {
  throw std::invalid_argument("Invalid web setup service address: \"" + web_setup_url +
                              "\". (Parameter 'web_setup_url')");
}

bool IsHostCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

bool IsValidPort(std::string_view port) {
  unsigned value = 0;
  const char* end = port.data() + port.size();
  const auto [last, error] = std::from_chars(port.data(), end, value);
  return !port.empty() && error == std::errc() && last == end && value >= 1 && value <= 65535;
}

}  // namespace

std::string WebSetupChannel::Target(const std::string& web_setup_url) {
  std::string_view rest(web_setup_url);
  if (!StartsWithIgnoringCase(rest, kScheme)) ThrowInvalid(web_setup_url);
  rest.remove_prefix(kScheme.size());
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));

  std::string_view host;
  std::string_view port = "443";
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos || close == 1) ThrowInvalid(web_setup_url);
    host = authority.substr(0, close + 1);
    const std::string_view tail = authority.substr(close + 1);
    if (!tail.empty()) {
      if (tail.front() != ':') ThrowInvalid(web_setup_url);
      port = tail.substr(1);
    }
    const std::string_view inside = host.substr(1, host.size() - 2);
    if (!std::all_of(inside.begin(), inside.end(), [](char c) {
          return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
        })) {
      ThrowInvalid(web_setup_url);
    }
  } else {
    const auto colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    if (host.empty() || !std::all_of(host.begin(), host.end(), IsHostCharacter)) {
      ThrowInvalid(web_setup_url);
    }
  }
  if (!IsValidPort(port)) ThrowInvalid(web_setup_url);
  return std::string(host) + ":" + std::string(port);
}

const std::string& WebSetupChannel::ServiceConfigJson() {
  static const std::string kJson =
      R"({"methodConfig":[{"name":[{}],"retryPolicy":{"maxAttempts":3,"initialBackoff":"1s",)"
      R"("maxBackoff":"10s","backoffMultiplier":1.5,"retryableStatusCodes":["UNAVAILABLE"]}}]})";
  return kJson;
}

std::shared_ptr<grpc::Channel> WebSetupChannel::Create(const std::string& web_setup_url) {
  const std::string target = Target(web_setup_url);
  grpc::ChannelArguments arguments;
  arguments.SetServiceConfigJSON(ServiceConfigJson());
  auto channel = grpc::CreateCustomChannel(
      target, grpc::SslCredentials(grpc::SslCredentialsOptions()), arguments);
  // The channel holds gRPC initialized, GRPC_TRACE applied, and connects at its first call.
  WebSetupChannelLogging::KeepPayloadTracersOff();
  return channel;
}

}  // namespace Orbenit::Platform::Product::Setup::WebSetups
