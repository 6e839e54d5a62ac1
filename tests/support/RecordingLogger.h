#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Runtime/Errors.h"
#include "Runtime/Logging.h"

namespace TestSupport {

struct LogEntry {
  Runtime::LogLevel level;
  std::string category;
  std::string message_template;
  std::string message;
  // The full text of the attached error (Runtime::DescribeException), "" without one.
  std::string exception;
  // The attached error's own message (Runtime::ExceptionMessage), "" without one.
  std::string exception_message;
};

// A logger that keeps what it is given, from any thread. Loggers made by one
// RecordingLoggerFactory share one record, each adding its own category.
class RecordingLogger : public Runtime::ILogger {
 public:
  using EntryCallback = std::function<void(const LogEntry&)>;

  explicit RecordingLogger(Runtime::LogLevel minimum = Runtime::LogLevel::Trace)
      : RecordingLogger(std::make_shared<Record>(minimum), "") {}

  // Another logger writing into this one's record under the given category.
  std::shared_ptr<RecordingLogger> ForCategory(std::string category) const {
    return std::shared_ptr<RecordingLogger>(new RecordingLogger(record_, std::move(category)));
  }

  bool IsEnabled(Runtime::LogLevel level) const override { return level >= record_->minimum; }

  void Log(Runtime::LogLevel level, const Runtime::EventId&, const Runtime::LogState& state,
           const std::exception_ptr& exception, const Runtime::LogFormatter& formatter) override {
    if (!IsEnabled(level)) return;
    LogEntry entry{level,
                   category_,
                   state.message_template,
                   formatter ? formatter(state, exception) : Runtime::FormatLogMessage(state),
                   Runtime::DescribeException(exception),
                   Runtime::ExceptionMessage(exception)};
    EntryCallback on_entry;
    {
      std::lock_guard lock(record_->mutex);
      record_->entries.push_back(entry);
      on_entry = record_->on_entry;
    }
    record_->changed.notify_all();
    // Outside the lock, so that the callback may log or read the entries itself.
    if (on_entry) on_entry(entry);
  }

  std::unique_ptr<Runtime::IDisposable> BeginScope(const Runtime::LogState&) override {
    return nullptr;
  }

  // Called with every entry written from now on, on the writing thread.
  void OnEntry(EntryCallback on_entry) {
    std::lock_guard lock(record_->mutex);
    record_->on_entry = std::move(on_entry);
  }

  std::vector<LogEntry> Entries() const {
    std::lock_guard lock(record_->mutex);
    return record_->entries;
  }

  std::vector<std::string> Messages() const {
    std::vector<std::string> messages;
    for (const LogEntry& entry : Entries()) messages.push_back(entry.message);
    return messages;
  }

  std::vector<std::string> Messages(Runtime::LogLevel level) const {
    std::vector<std::string> messages;
    for (const LogEntry& entry : Entries()) {
      if (entry.level == level) messages.push_back(entry.message);
    }
    return messages;
  }

  bool WaitForMessage(const std::string& message, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(record_->mutex);
    return record_->changed.wait_for(lock, timeout, [&] {
      for (const LogEntry& entry : record_->entries) {
        if (entry.message == message) return true;
      }
      return false;
    });
  }

 private:
  struct Record {
    explicit Record(Runtime::LogLevel minimum_level) : minimum(minimum_level) {}

    const Runtime::LogLevel minimum;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<LogEntry> entries;
    EntryCallback on_entry;
  };

  RecordingLogger(std::shared_ptr<Record> record, std::string category)
      : record_(std::move(record)), category_(std::move(category)) {}

  std::shared_ptr<Record> record_;
  std::string category_;
};

// Hands out loggers that record into one shared record, each under the category asked for.
class RecordingLoggerFactory : public Runtime::ILoggerFactory {
 public:
  explicit RecordingLoggerFactory(Runtime::LogLevel minimum = Runtime::LogLevel::Trace)
      : logger_(std::make_shared<RecordingLogger>(minimum)) {}

  std::shared_ptr<Runtime::ILogger> CreateLogger(const std::string& category_name) override {
    {
      std::lock_guard lock(mutex_);
      categories_.push_back(category_name);
    }
    return logger_->ForCategory(category_name);
  }
  void Dispose() override {}

  std::vector<std::string> Categories() const {
    std::lock_guard lock(mutex_);
    return categories_;
  }

  std::vector<LogEntry> Entries() const { return logger_->Entries(); }
  std::vector<std::string> Messages() const { return logger_->Messages(); }
  bool WaitForMessage(const std::string& message, std::chrono::milliseconds timeout) const {
    return logger_->WaitForMessage(message, timeout);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> categories_;
  // Writes under no category; the loggers handed out share its record.
  std::shared_ptr<RecordingLogger> logger_;
};

}  // namespace TestSupport
