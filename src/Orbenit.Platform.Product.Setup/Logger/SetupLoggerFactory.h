#pragma once

#include <memory>
#include <string>

#include "Args/InstallArgs.h"
#include "Logger/LogBuffer.h"
#include "Runtime/Logging.h"

namespace Orbenit::Platform::Product::Setup::Logger {

// The one logger factory of a run: every logger, the libraries' included, writes through it
// into the run's log buffer.
class SetupLoggerFactory : public Runtime::ILoggerFactory {
 public:
  SetupLoggerFactory(std::shared_ptr<LogBuffer> writer,
                     std::shared_ptr<const Args::InstallArgs> install_args);

  // A new SetupLogger for the category on every call.
  std::shared_ptr<Runtime::ILogger> CreateLogger(const std::string& category_name) override;

  // Does nothing: the buffer belongs to Program::Main, and loggers stay usable.
  void Dispose() override {}

 private:
  std::shared_ptr<LogBuffer> writer_;
  std::shared_ptr<const Args::InstallArgs> install_args_;
};

}  // namespace Orbenit::Platform::Product::Setup::Logger
