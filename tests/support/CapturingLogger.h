#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Runtime/Errors.h"
#include "Runtime/Logging.h"

namespace TestSupport {

struct LogEntry {
  Runtime::LogLevel level;
  std::string category;
  std::string message;
  // The full text of the attached error (Runtime::DescribeException), "" without one.
  std::string exception;
};

// Keeps every entry logged through its loggers, from any thread.
class CapturingLoggerFactory : public Runtime::ILoggerFactory {
 public:
  explicit CapturingLoggerFactory(Runtime::LogLevel minimum = Runtime::LogLevel::Trace)
      : minimum_(minimum) {}

  std::shared_ptr<Runtime::ILogger> CreateLogger(const std::string& category_name) override {
    return std::make_shared<Logger>(this, category_name);
  }
  void Dispose() override {}

  std::vector<LogEntry> Entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  class Logger : public Runtime::ILogger {
   public:
    Logger(CapturingLoggerFactory* factory, std::string category)
        : factory_(factory), category_(std::move(category)) {}
    bool IsEnabled(Runtime::LogLevel level) const override { return level >= factory_->minimum_; }
    void Log(Runtime::LogLevel level, const Runtime::EventId&, const Runtime::LogState& state,
             const std::exception_ptr& exception, const Runtime::LogFormatter& formatter) override {
      if (!IsEnabled(level)) return;
      std::lock_guard lock(factory_->mutex_);
      factory_->entries_.push_back({level, category_, formatter(state, exception),
                                    exception ? Runtime::DescribeException(exception) : ""});
    }
    std::unique_ptr<Runtime::IDisposable> BeginScope(const Runtime::LogState&) override {
      return nullptr;
    }

   private:
    CapturingLoggerFactory* factory_;
    std::string category_;
  };

  Runtime::LogLevel minimum_;
  mutable std::mutex mutex_;
  std::vector<LogEntry> entries_;
};

}  // namespace TestSupport
