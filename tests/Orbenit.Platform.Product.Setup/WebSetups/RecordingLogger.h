/*
 * Provides in-memory logging doubles that tests can query while other threads are still logging.
 * The factory gives out one shared logger for every category, and that logger stores each entry
 * under a mutex and wakes threads blocked in WaitForMessage. Readers get copies, so they hold no
 * lock while they inspect the results.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Runtime/Errors.h"
#include "Runtime/Logging.h"

namespace TestSupport {

// A logger that keeps what it is given, for tests that check log entries.
class RecordingLogger : public Runtime::ILogger {
 public:
  struct Entry {
    Runtime::LogLevel level;
    std::string message_template;
    std::string message;
    std::string exception_message;  // empty when no error was attached
  };

  bool IsEnabled(Runtime::LogLevel) const override { return true; }
  // The message is built with FormatLogMessage from the state; the formatter passed in is not
  // used. The lock ends before the notification, so a woken waiter can take the mutex at once.
  void Log(Runtime::LogLevel level, const Runtime::EventId&, const Runtime::LogState& state,
           const std::exception_ptr& exception, const Runtime::LogFormatter&) override {
    {
      std::lock_guard lock(mutex_);
      entries_.push_back({level, state.message_template, Runtime::FormatLogMessage(state),
                          exception ? Runtime::ExceptionMessage(exception) : ""});
    }
    changed_.notify_all();
  }
  std::unique_ptr<Runtime::IDisposable> BeginScope(const Runtime::LogState&) override {
    return nullptr;
  }

  std::vector<Entry> Entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  std::vector<std::string> Messages() const {
    std::vector<std::string> messages;
    // Iterates over the copy from Entries, which takes the lock itself; locking here as well would
    // deadlock, as std::mutex is not recursive.
    for (const Entry& entry : Entries()) messages.push_back(entry.message);
    return messages;
  }
  bool WaitForMessage(const std::string& message, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The predicate runs before the first wait, so a message logged earlier returns true at once.
    // The text must match in full, and a timeout gives false.
    return changed_.wait_for(lock, timeout, [&] {
      for (const Entry& entry : entries_) {
        if (entry.message == message) return true;
      }
      return false;
    });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Entry> entries_;
};

class RecordingLoggerFactory : public Runtime::ILoggerFactory {
 public:
  std::shared_ptr<Runtime::ILogger> CreateLogger(const std::string& category_name) override {
    std::lock_guard lock(mutex_);
    categories_.push_back(category_name);
    return logger_;
  }
  void Dispose() override {}

  std::shared_ptr<RecordingLogger> Logger() const { return logger_; }
  std::vector<std::string> Categories() const {
    std::lock_guard lock(mutex_);
    return categories_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> categories_;
  std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
};

}  // namespace TestSupport
