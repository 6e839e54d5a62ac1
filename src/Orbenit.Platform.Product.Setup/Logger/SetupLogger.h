#pragma once

#include <memory>
#include <string>

#include "Args/InstallArgs.h"
#include "Logger/LogBuffer.h"
#include "Runtime/Logging.h"

namespace Orbenit::Platform::Product::Setup::Logger {

// The system's logger: turns each call into one text entry and appends it to the run's log
// buffer, whole, under the buffer's lock.
class SetupLogger : public Runtime::ILogger {
 public:
  // The scope that BeginScope hands out; scopes are accepted and ignored.
  class EmptyDispose : public Runtime::IDisposable {
   public:
    void Dispose() override {}
  };

  SetupLogger(std::string category_name, std::shared_ptr<const Args::InstallArgs> install_args,
              std::shared_ptr<LogBuffer> writer);

  // Information and above always; Trace and Debug only with -v.
  bool IsEnabled(Runtime::LogLevel level) const override;

  // "TRCE", "DBUG", "INFO", "WARN", "FAIL", "CRIT", "NONE"; std::out_of_range for any other value.
  static std::string GetShortLogLevel(Runtime::LogLevel level);

  void Log(Runtime::LogLevel level, const Runtime::EventId& event_id,
           const Runtime::LogState& state, const std::exception_ptr& exception,
           const Runtime::LogFormatter& formatter) override;

  std::unique_ptr<Runtime::IDisposable> BeginScope(const Runtime::LogState& state) override;

 private:
  std::string category_name_;
  std::shared_ptr<const Args::InstallArgs> install_args_;
  std::shared_ptr<LogBuffer> writer_;
};

// The local time in round-trip form with seven fractional digits and the offset from UTC,
// for example 2024-03-05T14:07:09.1234567+03:00.
std::string LocalRoundTripTimestamp();

}  // namespace Orbenit::Platform::Product::Setup::Logger
