#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Runtime/CancellationToken.h"
#include "Runtime/Logging.h"

namespace Runtime {

// A request that failed: no connection, a broken transfer, or a status that is not a success
// (then StatusCode() holds it).
class HttpRequestError : public std::runtime_error {
 public:
  explicit HttpRequestError(const std::string& message, std::optional<long> status_code = {})
      : std::runtime_error(message), status_code_(status_code) {}

  std::optional<long> StatusCode() const { return status_code_; }

 private:
  std::optional<long> status_code_;
};

// An HTTP client with the library's default settings (certificate checks on, no time limit of
// its own; redirects are followed, but never from https to http). Its log lines go through the
// logger factory of the HttpClientFactory that made it.
class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // GET of an absolute address, escaped as the platform's URI class escapes it (a space becomes
  // %20). Once the response headers show a success status, creates the file (replacing one of
  // that name) and streams the body into it through a 1 MiB buffer. A status that is not a
  // success fails with HttpRequestError before any file is created; an address that is not
  // absolute fails with std::invalid_argument. The token aborts the transfer with
  // TaskCanceledError, before the request as while it waits or copies. A file that was created
  // keeps what arrived, however the transfer ended. Throws on every failure.
  virtual void GetToFile(const std::string& url, const std::filesystem::path& file,
                         const CancellationToken& token) = 0;
};

// The text as a log may show it: in every address the user information ("user:password@host")
// becomes "*" ("*@host"), whatever run of slashes or backslashes follows its scheme, and what
// follows a "?" up to the next blank or quote, a query, becomes "*"; scheme, host, port and path
// stay readable. Every line that may hold an address goes through this before it is logged.
std::string RedactAddresses(std::string_view text);

// The one shared source of HTTP clients; safe to use from any thread.
class HttpClientFactory {
 public:
  // Clients log under this category, at Debug (the library's own lines) and Trace (headers).
  static constexpr const char* kLogCategory = "Runtime.HttpClient";

  explicit HttpClientFactory(std::shared_ptr<ILoggerFactory> logger_factory);

  std::unique_ptr<HttpClient> CreateClient() const;

 private:
  std::shared_ptr<ILoggerFactory> logger_factory_;
};

}  // namespace Runtime
