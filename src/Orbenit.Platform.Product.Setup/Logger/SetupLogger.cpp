/*
 * Turns log calls into text entries in a shared LogBuffer. Log drops disabled levels, formats the
 * message, then builds, writes and flushes the entry under the buffer's mutex, so that entries
 * from several threads do not mix and reach the stream at once.
 */
#include "Logger/SetupLogger.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "Runtime/Errors.h"

namespace Orbenit::Platform::Product::Setup::Logger {

using Runtime::LogLevel;

SetupLogger::SetupLogger(std::string category_name,
                         std::shared_ptr<const Args::InstallArgs> install_args,
                         std::shared_ptr<LogBuffer> writer)
    : category_name_(std::move(category_name)),
      install_args_(std::move(install_args)),
      writer_(std::move(writer)) {}

bool SetupLogger::IsEnabled(LogLevel level) const {
  // Levels above Debug pass without a range check, so an undefined high value gets as far as
  // GetShortLogLevel, which throws.
  if (level > LogLevel::Debug) return true;
  if (level < LogLevel::Trace) return false;
  return install_args_->Verbose();
}

std::string SetupLogger::GetShortLogLevel(LogLevel level) {
  switch (level) {
    case LogLevel::Trace:
      return "TRCE";
    case LogLevel::Debug:
      return "DBUG";
    case LogLevel::Information:
      return "INFO";
    case LogLevel::Warning:
      return "WARN";
    case LogLevel::Error:
      return "FAIL";
    case LogLevel::Critical:
      return "CRIT";
    case LogLevel::None:
      return "NONE";
  }
  throw std::out_of_range(
      "Specified argument was out of the range of valid values. (Parameter 'logLevel')\r\n"
      "Actual value was " +
      std::to_string(static_cast<int>(level)) + ".");
}

void SetupLogger::Log(LogLevel level, const Runtime::EventId& /*event_id*/,
                      const Runtime::LogState& state, const std::exception_ptr& exception,
                      const Runtime::LogFormatter& formatter) {
  if (!IsEnabled(level)) return;
  if (!formatter) {
    throw std::invalid_argument("Value cannot be null. (Parameter 'formatter')");
  }
  // Runs before the lock is taken: the mutex is not recursive, so a formatter that logs to this
  // buffer would otherwise block itself.
  std::string message = formatter(state, exception);

  std::lock_guard lock(writer_->Mutex());
  std::string entry;
  if (!message.empty()) {
    entry += LocalRoundTripTimestamp();
    entry += ' ';
    entry += GetShortLogLevel(level);
    entry += " [";
    entry += category_name_;
    entry += "] ";
    entry += message;
    entry += LogBuffer::kNewLine;
  }
  if (exception) {
    entry += Runtime::DescribeException(exception);
    entry += LogBuffer::kNewLine;
  }
  // The entry already ends in a line break and WriteLine adds another, which leaves a blank line
  // between entries.
  writer_->WriteLine(entry);
  writer_->Flush();
}

std::unique_ptr<Runtime::IDisposable> SetupLogger::BeginScope(const Runtime::LogState&) {
  return std::make_unique<EmptyDispose>();
}

std::string LocalRoundTripTimestamp() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  // The offset is in seconds east of UTC: -12600 gives -210 minutes, so the sign is noted first
  // and 210 is then printed as 03:30.
  long offset_minutes = local.tm_gmtoff / 60;
  char sign = offset_minutes < 0 ? '-' : '+';
  offset_minutes = std::labs(offset_minutes);
  char text[96];
  // Dividing the nanoseconds by 100 leaves seven fraction digits, zero-padded: 5000000 is printed
  // as 0050000.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%07ld%c%02ld:%02ld",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                local.tm_sec, now.tv_nsec / 100, sign, offset_minutes / 60, offset_minutes % 60);
  return text;
}

}  // namespace Orbenit::Platform::Product::Setup::Logger
