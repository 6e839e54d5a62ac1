#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace Runtime {

// Work stopped through a cancellation token.
class OperationCanceledError : public std::runtime_error {
 public:
  explicit OperationCanceledError(const std::string& message = "The operation was canceled.")
      : std::runtime_error(message) {}
};

// An awaited operation that ended cancelled: a cancelled pause, a cancelled one-shot result.
class TaskCanceledError : public OperationCanceledError {
 public:
  explicit TaskCanceledError(const std::string& message = "A task was canceled.")
      : OperationCanceledError(message) {}
};

class TimeoutError : public std::runtime_error {
 public:
  explicit TimeoutError(const std::string& message) : std::runtime_error(message) {}
};

// The error's full text for the log: its type name, ": " and its message, then the errors
// nested in it, one per line, each introduced by " ---> ".
std::string DescribeException(const std::exception_ptr& error);

// The message of an error (what()), or a fixed text for an error that is no std::exception.
std::string ExceptionMessage(const std::exception_ptr& error);

}  // namespace Runtime
