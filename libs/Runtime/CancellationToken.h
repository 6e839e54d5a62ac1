#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <stop_token>
#include <vector>

namespace Runtime {

// Keeps a callback registered on a token; unregisters it when destroyed or disposed. If the
// callback is running on another thread at that moment, waits for it to finish.
class CancellationRegistration {
 public:
  CancellationRegistration() = default;
  CancellationRegistration(CancellationRegistration&&) noexcept = default;
  CancellationRegistration& operator=(CancellationRegistration&&) noexcept = default;
  ~CancellationRegistration() = default;

  void Dispose() { callback_.reset(); }

 private:
  friend class CancellationToken;
  using Callback = std::stop_callback<std::function<void()>>;
  explicit CancellationRegistration(std::unique_ptr<Callback> callback)
      : callback_(std::move(callback)) {}

  std::unique_ptr<Callback> callback_;
};

// A cheap, copyable view of a cancellation source. The default token never fires.
class CancellationToken {
 public:
  CancellationToken() = default;

  static CancellationToken None() { return CancellationToken(); }

  bool IsCancellationRequested() const { return token_.stop_requested(); }
  bool CanBeCanceled() const { return token_.stop_possible(); }

  // Throws OperationCanceledError when cancellation has been requested.
  void ThrowIfCancellationRequested() const;

  // Runs the callback once when cancellation is requested: at once, on this thread, when it
  // already has been; otherwise on the thread that requests it.
  [[nodiscard]] CancellationRegistration Register(std::function<void()> callback) const;

  const std::stop_token& StopToken() const { return token_; }

 private:
  friend class CancellationTokenSource;
  explicit CancellationToken(std::stop_token token) : token_(std::move(token)) {}

  std::stop_token token_;
};

// The owner of a cancellation signal. Cancel() runs every registered callback on the calling
// thread before it returns; a second Cancel() does nothing.
class CancellationTokenSource {
 public:
  CancellationTokenSource() = default;
  CancellationTokenSource(const CancellationTokenSource&) = delete;
  CancellationTokenSource& operator=(const CancellationTokenSource&) = delete;

  // A source that is cancelled when this one is cancelled or any of the tokens fires.
  static std::unique_ptr<CancellationTokenSource> CreateLinkedTokenSource(
      std::initializer_list<CancellationToken> tokens);

  void Cancel() { source_.request_stop(); }
  bool IsCancellationRequested() const { return source_.stop_requested(); }
  CancellationToken Token() const { return CancellationToken(source_.get_token()); }

 private:
  std::stop_source source_;
  std::vector<CancellationRegistration> links_;
};

}  // namespace Runtime
