/*
 * Turns message templates and typed values into log text, and funnels the per-level calls into one
 * path. Each of those calls goes to LogAt, which asks IsEnabled first, then packs template and
 * values into a LogState and passes it to the implementation's Log. The text is not built here:
 * Log receives a formatter that calls FormatLogMessage when invoked.
 */
#include "Runtime/Logging.h"

#include <charconv>
#include <cmath>

namespace Runtime {
namespace {

// Works in the value's own type: 0.1f gives "0.1", whereas widened to double it would give
// "0.10000000149011612".
template <typename Float>
std::string FormatFloat(Float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  // Positional form, never an exponent: the shortest digits that read back the same, which
  // for the smallest and largest doubles takes a few hundred characters.
  char buffer[512];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  // to_chars writes no terminating zero, so the end pointer sets the length.
  return std::string(buffer, result.ptr);
}

}  // namespace

LogValue::LogValue(const char* text) {
  // A null pointer leaves the monostate in place, which prints as "(null)"; building a std::string
  // from it would be undefined.
  if (text != nullptr) value_ = std::string(text);
}

std::string LogValue::ToString() const {
  struct Visitor {
    std::string operator()(std::monostate) const { return "(null)"; }
    std::string operator()(const std::string& text) const { return text; }
    std::string operator()(bool value) const { return value ? "True" : "False"; }
    std::string operator()(std::int64_t value) const { return std::to_string(value); }
    std::string operator()(std::uint64_t value) const { return std::to_string(value); }
    std::string operator()(float value) const { return FormatFloat(value); }
    std::string operator()(double value) const { return FormatFloat(value); }
  };
  return std::visit(Visitor{}, value_);
}

std::string FormatLogMessage(const LogState& state) {
  const std::string& text = state.message_template;
  if (state.values.empty()) return text;
  std::string message;
  message.reserve(text.size());
  std::size_t next_value = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Doubled braces are tested before holes, so "{{{A}}}" with the value 7 becomes "{7}".
    if ((c == '{' || c == '}') && i + 1 < text.size() && text[i + 1] == c) {
      message += c;
      ++i;
      continue;
    }
    // A single "}", or a "{" with no "}" after it, is copied as plain text.
    std::size_t close = c == '{' ? text.find('}', i + 1) : std::string::npos;
    if (close == std::string::npos) {
      message += c;
      continue;
    }
    // Holes are matched by position, not by name: "{A} {A}" with the single value 1 gives "1
    // (null)". Surplus values are ignored.
    message += next_value < state.values.size() ? state.values[next_value].ToString() : "(null)";
    ++next_value;
    i = close;
  }
  return message;
}

void ILogger::LogAt(LogLevel level, const std::exception_ptr& exception,
                    std::string_view message_template, std::vector<LogValue> values) {
  if (!IsEnabled(level)) return;
  LogState state{std::string(message_template), std::move(values)};
  // Captures nothing, so one instance serves all calls. It ignores the exception, which reaches
  // Log as a separate argument.
  static const LogFormatter formatter = [](const LogState& s, const std::exception_ptr&) {
    return FormatLogMessage(s);
  };
  // The state is a local passed by reference; an implementation that formats later must copy it
  // before returning.
  Log(level, EventId{}, state, exception, formatter);
}

void ILogger::LogTrace(std::string_view message_template, std::vector<LogValue> values) {
  LogAt(LogLevel::Trace, nullptr, message_template, std::move(values));
}

void ILogger::LogDebug(std::string_view message_template, std::vector<LogValue> values) {
  LogAt(LogLevel::Debug, nullptr, message_template, std::move(values));
}

void ILogger::LogInformation(std::string_view message_template, std::vector<LogValue> values) {
  LogAt(LogLevel::Information, nullptr, message_template, std::move(values));
}

void ILogger::LogWarning(std::string_view message_template, std::vector<LogValue> values) {
  LogAt(LogLevel::Warning, nullptr, message_template, std::move(values));
}

void ILogger::LogWarning(const std::exception_ptr& exception, std::string_view message_template,
                         std::vector<LogValue> values) {
  LogAt(LogLevel::Warning, exception, message_template, std::move(values));
}

void ILogger::LogError(std::string_view message_template, std::vector<LogValue> values) {
  LogAt(LogLevel::Error, nullptr, message_template, std::move(values));
}

void ILogger::LogError(const std::exception_ptr& exception, std::string_view message_template,
                       std::vector<LogValue> values) {
  LogAt(LogLevel::Error, exception, message_template, std::move(values));
}

void ILogger::LogCritical(const std::exception_ptr& exception, std::string_view message_template,
                          std::vector<LogValue> values) {
  LogAt(LogLevel::Critical, exception, message_template, std::move(values));
}

}  // namespace Runtime
