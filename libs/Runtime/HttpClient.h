#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "Runtime/CancellationToken.h"
#include "Runtime/Logging.h"

namespace Runtime {

// An HTTP client with the library's default settings (certificate checks on, no time limit of
// its own). Its log lines go through the logger factory of the HttpClientFactory that made it.
class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // GET of an absolute address. Once the response headers show a success status, creates the
  // file (replacing one of that name) and streams the body into it through a 4096-byte buffer.
  // A status that is not a success fails before any file is created; the token aborts the
  // transfer. Throws on every failure.
  virtual void GetToFile(const std::string& url, const std::filesystem::path& file,
                         const CancellationToken& token) = 0;
};

// The one shared source of HTTP clients; safe to use from any thread.
class HttpClientFactory {
 public:
  explicit HttpClientFactory(std::shared_ptr<ILoggerFactory> logger_factory);

  std::unique_ptr<HttpClient> CreateClient() const;

 private:
  std::shared_ptr<ILoggerFactory> logger_factory_;
};

}  // namespace Runtime
