#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "Runtime/Errors.h"
#include "Runtime/Logging.h"

namespace Runtime {
namespace {

std::string Format(const std::string& message_template, std::vector<LogValue> values) {
  return FormatLogMessage(LogState{message_template, std::move(values)});
}

TEST(LoggingTest, FillsHolesInOrder) {
  EXPECT_EQ(Format("Start step {StepName}", {"Install product"}), "Start step Install product");
  EXPECT_EQ(Format("{CurrentValue}/{MaxValue} ({Percent}%)", {2, 7, 30.0f + 60.0f * (2.0f / 7.0f)}),
            "2/7 (47.14286%)");
  EXPECT_EQ(Format("{A} {A}", {1, 2}), "1 2");
  EXPECT_EQ(Format("a {{literal}} {X}", {true}), "a {literal} True");
}

TEST(LoggingTest, TemplateWithoutValuesIsTheMessage) {
  EXPECT_EQ(Format("Rpc cancelled {Message}", {}), "Rpc cancelled {Message}");
  EXPECT_EQ(Format("Execute: {Arg}", {"--token \"{token}\""}), "Execute: --token \"{token}\"");
}

TEST(LoggingTest, FormatsValuesInvariantly) {
  struct Case {
    LogValue value;
    std::string text;
  };
  const Case cases[] = {
      {LogValue(), "(null)"},
      {LogValue(static_cast<const char*>(nullptr)), "(null)"},
      {LogValue(-5), "-5"},
      {LogValue(4294967295u), "4294967295"},
      {LogValue(93.333336f), "93.333336"},
      {LogValue(120.0f), "120"},
      {LogValue(0.5f), "0.5"},
      // Positional form, never an exponent.
      {LogValue(100000.0f), "100000"},
      {LogValue(1000000.0f), "1000000"},
      {LogValue(0.0002f), "0.0002"},
      {LogValue(1000000.0), "1000000"},
      {LogValue(0.0002), "0.0002"},
      {LogValue(-1e21), "-1000000000000000000000"},
      {LogValue(std::numeric_limits<double>::denorm_min()), "0." + std::string(323, '0') + "5"},
      {LogValue(std::numeric_limits<float>::quiet_NaN()), "NaN"},
      {LogValue(std::numeric_limits<float>::infinity()), "Infinity"},
      {LogValue(-std::numeric_limits<float>::infinity()), "-Infinity"},
      {LogValue(false), "False"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value.ToString(), c.text);
  const std::string largest = LogValue(std::numeric_limits<double>::max()).ToString();
  EXPECT_EQ(largest.size(), 309u);
  EXPECT_EQ(largest.rfind("17976931348623157", 0), 0u);
}

TEST(ErrorsTest, DescribesTypeMessageAndNestedErrors) {
  try {
    try {
      throw std::invalid_argument("inner");
    } catch (...) {
      std::throw_with_nested(std::runtime_error("outer"));
    }
  } catch (...) {
    std::string text = DescribeException(std::current_exception());
    EXPECT_EQ(text, "std::runtime_error: outer\r\n ---> std::invalid_argument: inner");
    EXPECT_EQ(ExceptionMessage(std::current_exception()), "outer");
  }
  EXPECT_EQ(DescribeException(std::make_exception_ptr(TaskCanceledError())),
            "Runtime::TaskCanceledError: A task was canceled.");
}

}  // namespace
}  // namespace Runtime
