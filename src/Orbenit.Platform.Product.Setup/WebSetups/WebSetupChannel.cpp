#include "WebSetups/WebSetupChannel.h"

#include <grpc/support/log.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <mutex>
#include <stdexcept>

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

// gRPC calls this from any of its threads; the logger is swapped under the lock and used through
// its own copy, so a late line never meets a logger that is going away.
class GrpcLogSink {
 public:
  static GrpcLogSink& Instance() {
    static auto* sink = new GrpcLogSink();  // never destroyed: gRPC may log during exit
    return *sink;
  }

  void SetLogger(std::shared_ptr<Runtime::ILogger> logger) {
    std::lock_guard lock(mutex_);
    logger_ = std::move(logger);
  }

  static void Forward(gpr_log_func_args* args) {
    std::shared_ptr<Runtime::ILogger> logger;
    {
      std::lock_guard lock(Instance().mutex_);
      logger = Instance().logger_;
    }
    if (!logger) return;
    // Nothing may unwind into gRPC: a line that arrives after the run closed its log is lost.
    try {
      logger->LogAt(Level(args->severity), nullptr, "{File}:{Line} {Message}",
                    {args->file ? args->file : "", args->line, args->message ? args->message : ""});
    } catch (...) {
    }
  }

 private:
  static Runtime::LogLevel Level(gpr_log_severity severity) {
    switch (severity) {
      case GPR_LOG_SEVERITY_DEBUG:
        return Runtime::LogLevel::Debug;
      case GPR_LOG_SEVERITY_INFO:
        return Runtime::LogLevel::Information;
      case GPR_LOG_SEVERITY_ERROR:
        return Runtime::LogLevel::Error;
    }
    return Runtime::LogLevel::Error;
  }

  std::mutex mutex_;
  std::shared_ptr<Runtime::ILogger> logger_;
};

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
  return grpc::CreateCustomChannel(target, grpc::SslCredentials(grpc::SslCredentialsOptions()),
                                   arguments);
}

void WebSetupChannel::RouteGrpcLogging(std::shared_ptr<Runtime::ILoggerFactory> logger_factory) {
  GrpcLogSink::Instance().SetLogger(logger_factory ? logger_factory->CreateLogger(kGrpcLogCategory)
                                                   : nullptr);
  // gRPC drops lines below its own verbosity before they reach the log function; from now on it
  // hands over every line, and the log's level rule alone decides. gRPC's initialization takes
  // GRPC_VERBOSITY from the environment only while no verbosity has been set, so this holds
  // before that initialization as well as after it.
  gpr_set_log_verbosity(GPR_LOG_SEVERITY_DEBUG);
  gpr_set_log_function(&GrpcLogSink::Forward);
}

}  // namespace Orbenit::Platform::Product::Setup::WebSetups
