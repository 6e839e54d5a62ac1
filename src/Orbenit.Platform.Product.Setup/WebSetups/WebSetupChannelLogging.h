#pragma once

#include <memory>

#include "Runtime/Logging.h"

namespace Orbenit::Platform::Product::Setup::WebSetups {

// The libraries under the session channel, gRPC and protobuf, print their own lines to standard
// error unless told otherwise. The program has no console and keeps one log: their lines go to
// the run's logger factory, each library under a category of its own.
class WebSetupChannelLogging {
 public:
  // From now on, for the whole process, every line of gRPC (whatever GRPC_VERBOSITY says) and of
  // protobuf goes to a logger of the factory, where the log's level rule alone decides; with no
  // factory the lines are dropped. Call it before the first channel is built.
  static void Route(const std::shared_ptr<Runtime::ILoggerFactory>& logger_factory);

  // Turns off gRPC's tracers that dump the bytes of a connection, whatever GRPC_TRACE asks: the
  // plaintext of the calls holds the password digest and the tokens. gRPC applies GRPC_TRACE
  // when it initializes, so this is called once a channel holds gRPC initialized.
  static void KeepPayloadTracersOff();

  static constexpr const char* kGrpcCategory = "Grpc";
  static constexpr const char* kProtobufCategory = "Protobuf";
};

}  // namespace Orbenit::Platform::Product::Setup::WebSetups
