/*
 * Checks, byte for byte, what log calls leave in a LogBuffer. The fixture owns one buffer,
 * MakeLogger builds loggers that write to it, and Text flushes it and hands back what has gathered
 * so far. The expectations fix the shape of an entry: a header line with stamp, level code and
 * category, then the message, an optional exception line and an empty line, with CR LF throughout.
 * Other tests cover the verbose switch, failing calls, the time zone of the stamp and two threads
 * that share a logger.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <ctime>
#include <regex>
#include <stdexcept>
#include <thread>

#include "Logger/SetupLogger.h"
#include "Logger/SetupLoggerFactory.h"
#include "TestFolder.h"

namespace Orbenit::Platform::Product::Setup::Logger {
namespace {

using Runtime::LogLevel;

class SetupLoggerTest : public ::testing::Test {
 protected:
  // The factory is a local that dies on return, so the logger must keep working without it. Each
  // logger made here writes to the fixture's buffer.
  std::shared_ptr<Runtime::ILogger> MakeLogger(bool verbose, const std::string& category = "Cat") {
    auto args = std::make_shared<Args::InstallArgs>();
    args->SetVerbose(verbose);
    SetupLoggerFactory factory(buffer_, args);
    return factory.CreateLogger(category);
  }

  // Holds the buffer's own mutex while it flushes and reads. Nothing is cleared, so a second call
  // returns the earlier entries followed by the newer ones.
  std::string Text() {
    std::lock_guard lock(buffer_->Mutex());
    buffer_->Flush();
    return buffer_->Bytes();
  }

  std::shared_ptr<LogBuffer> buffer_ = std::make_shared<LogBuffer>();
};

// Date, time, seven fraction digits and a signed offset, 33 characters in all.
constexpr const char* kStamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{7}[+-]\d\d:\d\d)";

TEST_F(SetupLoggerTest, WritesHeaderMessageAndEmptyLine) {
  MakeLogger(false, "WebSetupProgress")->LogInformation("Start installation");
  std::string text = Text();
  // regex_match must consume the whole text, so an extra byte before or after the entry fails the
  // test too.
  EXPECT_TRUE(std::regex_match(
      text,
      std::regex(std::string(kStamp) + R"( INFO \[WebSetupProgress\] Start installation\r\n\r\n)")))
      << text;
}

TEST_F(SetupLoggerTest, LevelCodes) {
  // Verbose, because Trace and Debug would otherwise leave no entry to read a code from.
  auto logger = MakeLogger(true);
  for (LogLevel level : {LogLevel::Trace, LogLevel::Debug, LogLevel::Information, LogLevel::Warning,
                         LogLevel::Error, LogLevel::Critical, LogLevel::None}) {
    logger->LogAt(level, nullptr, "m");
  }
  std::string text = Text();
  std::string codes;
  std::smatch match;
  std::regex code_pattern(R"( (\w{4}) \[Cat\] m)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), code_pattern);
       it != std::sregex_iterator(); ++it) {
    codes += (*it)[1].str() + ",";
  }
  EXPECT_EQ(codes, "TRCE,DBUG,INFO,WARN,FAIL,CRIT,NONE,");
  // A value beyond the named levels has no code, and the lookup throws instead of returning a
  // filler.
  EXPECT_THROW(SetupLogger::GetShortLogLevel(static_cast<LogLevel>(7)), std::out_of_range);
}

TEST_F(SetupLoggerTest, TraceAndDebugNeedVerboseAndDoNotFormatOtherwise) {
  auto logger = MakeLogger(false);
  int formatter_calls = 0;
  Runtime::LogFormatter formatter = [&](const Runtime::LogState&, const std::exception_ptr&) {
    ++formatter_calls;
    return std::string("x");
  };
  logger->Log(LogLevel::Trace, {}, {}, nullptr, formatter);
  logger->Log(LogLevel::Debug, {}, {}, nullptr, formatter);
  // Zero calls show that the level is checked before the message is built, so a disabled entry
  // costs no formatting.
  EXPECT_EQ(formatter_calls, 0);
  EXPECT_EQ(Text(), "");
  // The level works as a lower bound, not as a list of known values: -1 lies below it and is off,
  // 9 lies above it and is on.
  EXPECT_FALSE(logger->IsEnabled(static_cast<LogLevel>(-1)));
  EXPECT_TRUE(logger->IsEnabled(static_cast<LogLevel>(9)));
}

TEST_F(SetupLoggerTest, ShapesWithoutMessage) {
  auto logger = MakeLogger(false);
  // With neither message nor exception the header is dropped as well, and one line break is left.
  logger->LogInformation("");
  EXPECT_EQ(Text(), "\r\n");
  // The header is missing here too, and the exception line comes first. The leading line break in
  // the expected text is still the one from the previous call.
  logger->LogError(std::make_exception_ptr(std::runtime_error("boom")), "");
  EXPECT_EQ(Text(), "\r\nstd::runtime_error: boom\r\n\r\n");
}

TEST_F(SetupLoggerTest, ExceptionFollowsTheHeaderLine) {
  // The space at the end of the template is kept, which is why the expected header line ends in
  // "boom " before its line break.
  MakeLogger(false)->LogCritical(std::make_exception_ptr(std::runtime_error("boom")),
                                 "Execute command exception: {Message} ", {"boom"});
  EXPECT_TRUE(std::regex_match(
      Text(), std::regex(std::string(kStamp) + R"( CRIT \[Cat\] Execute command exception: )"
                                               R"(boom \r\nstd::runtime_error: boom\r\n\r\n)")));
}

TEST_F(SetupLoggerTest, MessageEndingInLineBreakIsFollowedByTwoEmptyLines) {
  MakeLogger(false)->LogWarning("line\r\n");
  std::string text = Text();
  // Four letters and three line breaks of two bytes make the 10 characters compared: the message's
  // own break and the two that end an entry.
  EXPECT_EQ(text.substr(text.size() - 10), "line\r\n\r\n\r\n");
}

TEST_F(SetupLoggerTest, MissingFormatterOrUnknownLevelWritesNothing) {
  auto logger = MakeLogger(false);
  EXPECT_THROW(logger->Log(LogLevel::Information, {}, {}, nullptr, nullptr), std::invalid_argument);
  EXPECT_THROW(logger->LogAt(static_cast<LogLevel>(7), nullptr, "m"), std::out_of_range);
  // Trace is off here, so the call returns before it looks at the formatter. The same null
  // formatter throws at Information above.
  EXPECT_NO_THROW(logger->Log(LogLevel::Trace, {}, {}, nullptr, nullptr));
  EXPECT_EQ(Text(), "");
}

TEST_F(SetupLoggerTest, TimestampHasSevenDigitsAndExplicitZeroOffset) {
  TestSupport::ScopedEnvironment environment;
  environment.Set("TZ", "UTC");
  // The C library keeps the zone it has read, so it has to be told to read TZ again.
  tzset();
  std::string stamp = LocalRoundTripTimestamp();
  EXPECT_TRUE(
      std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{7}\+00:00)")))
      << stamp;
}

// The UTC time shifted by the offset, to the minute, as the stamp begins.
std::string ShiftedToTheMinute(std::chrono::system_clock::time_point utc,
                               std::chrono::minutes offset) {
  // The offset is added first and gmtime_r then applies no zone, so the result does not depend on
  // the TZ of the process.
  const std::time_t shifted = std::chrono::system_clock::to_time_t(utc + offset);
  std::tm fields{};
  gmtime_r(&shifted, &fields);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M", &fields);
  return text;
}

TEST_F(SetupLoggerTest, TimestampIsTheLocalTimeWithTheZonesOffset) {
  std::string stamp;
  std::chrono::system_clock::time_point before;
  std::chrono::system_clock::time_point after;
  {
    TestSupport::ScopedEnvironment environment;
    environment.Set("TZ", "Asia/Kolkata");
    tzset();
    // The two readings bracket the log call, because the minute may change between them and the
    // stamp.
    before = std::chrono::system_clock::now();
    MakeLogger(false)->LogInformation("m");
    after = std::chrono::system_clock::now();
  }
  // Reads TZ again once the scoped value is gone, so that later tests do not run in the zone set
  // above.
  tzset();
  stamp = Text().substr(0, 33);
  EXPECT_TRUE(
      std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{7}\+05:30)")))
      << stamp;
  // India is 5 hours 30 minutes ahead of UTC all year.
  const std::chrono::minutes offset(5 * 60 + 30);
  // The first 16 characters end with the minutes, as in 2024-01-31T10:45.
  const std::string minute = stamp.substr(0, 16);
  EXPECT_TRUE(minute == ShiftedToTheMinute(before, offset) ||
              minute == ShiftedToTheMinute(after, offset))
      << stamp << " " << ShiftedToTheMinute(before, offset);
}

TEST_F(SetupLoggerTest, ConcurrentEntriesNeverInterleave) {
  auto logger = MakeLogger(false);
  // Each message is one long run of a single letter, so a foreign byte inside it breaks the
  // pattern below.
  const std::string long_a(3000, 'a');
  const std::string long_b(3000, 'b');
  std::thread first([&] {
    for (int i = 0; i < 200; ++i) logger->LogInformation("{X}", {long_a});
  });
  std::thread second([&] {
    for (int i = 0; i < 200; ++i) logger->LogInformation("{X}", {long_b});
  });
  first.join();
  second.join();
  std::string text = Text();
  std::regex entry(std::string(kStamp) + R"( INFO \[Cat\] (a{3000}|b{3000})\r\n\r\n)");
  std::size_t entries = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), entry);
       it != std::sregex_iterator(); ++it) {
    ++entries;
  }
  // Two threads with 200 entries each. An entry cut by another would no longer match and would
  // lower the count.
  EXPECT_EQ(entries, 400u);
}

}  // namespace
}  // namespace Orbenit::Platform::Product::Setup::Logger
