#include "WebSetups/WebSetupChannelLogging.h"

#include <google/protobuf/stubs/logging.h>
#include <grpc/grpc.h>
#include <grpc/support/log.h>

#include <mutex>
#include <string>
#include <utility>

namespace Orbenit::Platform::Product::Setup::WebSetups {

namespace {

// "secure_endpoint" dumps the plaintext that TLS carries, "tcp" the bytes on the socket, which
// are the plaintext on a connection without TLS.
constexpr const char* kPayloadTracers[] = {"secure_endpoint", "tcp"};

// Where the lines of one library go. The library calls from any of its threads; the logger is
// swapped under the lock and used through a copy, so a late line never meets a logger that is
// going away.
class LibraryLogSink {
 public:
  void SetLogger(std::shared_ptr<Runtime::ILogger> logger) {
    std::lock_guard lock(mutex_);
    logger_ = std::move(logger);
  }

  void Write(Runtime::LogLevel level, const char* file, int line, const char* message) {
    std::shared_ptr<Runtime::ILogger> logger;
    {
      std::lock_guard lock(mutex_);
      logger = logger_;
    }
    if (!logger) return;
    // Nothing may unwind into the library: a line that arrives after the run closed its log is
    // lost.
    try {
      logger->LogAt(level, nullptr, "{File}:{Line} {Message}",
                    {file ? file : "", line, message ? message : ""});
    } catch (...) {
    }
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<Runtime::ILogger> logger_;
};

// Never destroyed: the libraries may log during exit.
LibraryLogSink& GrpcSink() {
  static auto* sink = new LibraryLogSink();
  return *sink;
}

LibraryLogSink& ProtobufSink() {
  static auto* sink = new LibraryLogSink();
  return *sink;
}

Runtime::LogLevel GrpcLevel(gpr_log_severity severity) {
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

Runtime::LogLevel ProtobufLevel(google::protobuf::LogLevel level) {
  switch (level) {
    case google::protobuf::LOGLEVEL_INFO:
      return Runtime::LogLevel::Information;
    case google::protobuf::LOGLEVEL_WARNING:
      return Runtime::LogLevel::Warning;
    case google::protobuf::LOGLEVEL_ERROR:
      return Runtime::LogLevel::Error;
    case google::protobuf::LOGLEVEL_FATAL:
      return Runtime::LogLevel::Critical;
  }
  return Runtime::LogLevel::Error;
}

void ForwardGrpc(gpr_log_func_args* args) {
  GrpcSink().Write(GrpcLevel(args->severity), args->file, args->line, args->message);
}

void ForwardProtobuf(google::protobuf::LogLevel level, const char* file, int line,
                     const std::string& message) {
  ProtobufSink().Write(ProtobufLevel(level), file, line, message.c_str());
}

std::shared_ptr<Runtime::ILogger> LoggerOf(Runtime::ILoggerFactory* logger_factory,
                                           const char* category) {
  return logger_factory ? logger_factory->CreateLogger(category) : nullptr;
}

}  // namespace

void WebSetupChannelLogging::Route(const std::shared_ptr<Runtime::ILoggerFactory>& logger_factory) {
  GrpcSink().SetLogger(LoggerOf(logger_factory.get(), kGrpcCategory));
  ProtobufSink().SetLogger(LoggerOf(logger_factory.get(), kProtobufCategory));
  // gRPC drops lines below its own verbosity before they reach the log function; from now on it
  // hands over every line. gRPC's initialization takes GRPC_VERBOSITY from the environment only
  // while no verbosity has been set, so this holds before that initialization as well as after.
  gpr_set_log_verbosity(GPR_LOG_SEVERITY_DEBUG);
  gpr_set_log_function(&ForwardGrpc);
  // protobuf's handler is a plain pointer that its threads read unguarded: set it once, while the
  // process is young, and let the sink's logger change after that.
  static std::once_flag protobuf_handler_set;
  std::call_once(protobuf_handler_set, [] { google::protobuf::SetLogHandler(&ForwardProtobuf); });
}

void WebSetupChannelLogging::KeepPayloadTracersOff() {
  for (const char* tracer : kPayloadTracers) grpc_tracer_set_enabled(tracer, 0);
}

}  // namespace Orbenit::Platform::Product::Setup::WebSetups
