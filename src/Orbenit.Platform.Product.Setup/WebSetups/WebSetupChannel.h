#pragma once

#include <grpcpp/channel.h>

#include <memory>
#include <string>

namespace Orbenit::Platform::Product::Setup::WebSetups {

// The one gRPC channel of a run to the web setup service.
//
// Entry points for the service wiring (SetupProgram::AddClient / Execute):
//   WebSetupChannelLogging::Route(logger_factory);   // once, before the first channel
//   auto client = std::make_shared<WebSetupServiceSessionApiClient>(
//       WebSetupChannel::Create(SetupConsts::WebSetupUrl()));
// Create throws std::invalid_argument for an address that is not an absolute https address with
// a host, so a bad build setting fails when the client is built, before any call is made.
class WebSetupChannel {
 public:
  // "https://host/" or "https://host:port/" (port 443 when none is given). HTTP/2 over TLS with
  // gRPC's default root certificates (GRPC_DEFAULT_SSL_ROOTS_FILE_PATH replaces them) and the
  // retry policy of ServiceConfigJson(); gRPC's defaults otherwise, but for the tracers that
  // WebSetupChannelLogging keeps off. Connects at the first call.
  static std::shared_ptr<grpc::Channel> Create(const std::string& web_setup_url);

  // The gRPC target "host:port" of an address; std::invalid_argument when it does not parse.
  static std::string Target(const std::string& web_setup_url);

  // One method config for every method: three attempts, backoff 1 s growing by 1.5 up to 10 s,
  // retrying UNAVAILABLE alone.
  static const std::string& ServiceConfigJson();
};

}  // namespace Orbenit::Platform::Product::Setup::WebSetups
