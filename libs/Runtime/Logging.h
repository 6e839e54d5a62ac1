#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Runtime {

enum class LogLevel : std::int32_t {
  Trace = 0,
  Debug = 1,
  Information = 2,
  Warning = 3,
  Error = 4,
  Critical = 5,
  None = 6,
};

// One value for a hole of a message template, formatted culture-invariantly: integers in
// decimal, floating-point values in positional form (no exponent) with the fewest digits that
// read back the same ("NaN", "Infinity", "-Infinity" when not finite), truth values as "True" or
// "False", and "(null)" for a missing value.
class LogValue {
 public:
  LogValue() = default;
  LogValue(std::nullptr_t) {}
  LogValue(const char* text);
  LogValue(std::string text) : value_(std::move(text)) {}
  LogValue(std::string_view text) : value_(std::string(text)) {}
  LogValue(bool value) : value_(value) {}
  LogValue(int value) : value_(std::int64_t{value}) {}
  LogValue(long value) : value_(std::int64_t{value}) {}
  LogValue(long long value) : value_(std::int64_t{value}) {}
  LogValue(unsigned value) : value_(std::uint64_t{value}) {}
  LogValue(unsigned long value) : value_(std::uint64_t{value}) {}
  LogValue(unsigned long long value) : value_(std::uint64_t{value}) {}
  LogValue(float value) : value_(value) {}
  LogValue(double value) : value_(value) {}

  std::string ToString() const;

 private:
  std::variant<std::monostate, std::string, bool, std::int64_t, std::uint64_t, float, double>
      value_;
};

// What a caller logs: a message template with named holes in braces ("Start step {StepName}")
// and the values that fill the holes in order of appearance.
struct LogState {
  std::string message_template;
  std::vector<LogValue> values;
};

// The message of a state: the holes filled in order ("{{" and "}}" stand for braces); a template
// without values is the message unchanged.
std::string FormatLogMessage(const LogState& state);

using LogFormatter = std::function<std::string(const LogState&, const std::exception_ptr&)>;

struct EventId {
  std::int32_t id = 0;
  std::string name;
};

class IDisposable {
 public:
  virtual ~IDisposable() = default;
  virtual void Dispose() = 0;
};

// The logging facade: loggers by category, and convenience calls that turn a template and its
// values into a state and the standard formatter.
class ILogger {
 public:
  virtual ~ILogger() = default;

  virtual bool IsEnabled(LogLevel level) const = 0;
  virtual void Log(LogLevel level, const EventId& event_id, const LogState& state,
                   const std::exception_ptr& exception, const LogFormatter& formatter) = 0;
  virtual std::unique_ptr<IDisposable> BeginScope(const LogState& state) = 0;

  void LogAt(LogLevel level, const std::exception_ptr& exception, std::string_view message_template,
             std::vector<LogValue> values = {});

  void LogTrace(std::string_view message_template, std::vector<LogValue> values = {});
  void LogDebug(std::string_view message_template, std::vector<LogValue> values = {});
  void LogInformation(std::string_view message_template, std::vector<LogValue> values = {});
  void LogWarning(std::string_view message_template, std::vector<LogValue> values = {});
  void LogWarning(const std::exception_ptr& exception, std::string_view message_template,
                  std::vector<LogValue> values = {});
  void LogError(std::string_view message_template, std::vector<LogValue> values = {});
  void LogError(const std::exception_ptr& exception, std::string_view message_template,
                std::vector<LogValue> values = {});
  void LogCritical(const std::exception_ptr& exception, std::string_view message_template,
                   std::vector<LogValue> values = {});
};

class ILoggerFactory {
 public:
  virtual ~ILoggerFactory() = default;
  virtual std::shared_ptr<ILogger> CreateLogger(const std::string& category_name) = 0;
  virtual void Dispose() = 0;
};

}  // namespace Runtime
