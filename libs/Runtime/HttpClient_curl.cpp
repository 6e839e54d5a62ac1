#include <curl/curl.h>

#include <cctype>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "Runtime/Errors.h"
#include "Runtime/HttpClient.h"
#include "Runtime/OutputFile.h"

namespace Runtime {
namespace {

// What one receive may take from the connection. The library's default (16 KiB) costs many more
// receives and polls than the body needs. The library allocates this buffer itself, and the C
// library places an allocation of 128 KiB or more 16 bytes past a page boundary, where a receive
// costs several times the kernel's copy: a 256 KiB buffer received slower than 16 KiB. Measured
// on loopback, 100 KiB took the least time.
constexpr long kReceiveBufferSize = 100 * 1024;
// The library hands the body over in pieces of at most 16 KiB; the file gathers them, so that it
// is written in large blocks. Measured on loopback, blocks of 1 MiB took less time than blocks of
// 256 KiB, and blocks of 4 MiB more again.
constexpr std::size_t kFileBufferSize = 1024 * 1024;
constexpr long kMaxRedirections = 50;
// The longest pause between two looks at the token when nothing wakes the transfer loop.
constexpr int kPollMilliseconds = 1000;

void InitializeLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      throw std::runtime_error("The HTTP library could not be initialized.");
    }
  });
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;

// Keeps an easy handle attached to a multi handle for the duration of one transfer.
class MultiAttachment {
 public:
  MultiAttachment(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) {
      throw std::runtime_error("The HTTP request could not be started.");
    }
  }
  MultiAttachment(const MultiAttachment&) = delete;
  MultiAttachment& operator=(const MultiAttachment&) = delete;
  ~MultiAttachment() { curl_multi_remove_handle(multi_, easy_); }

 private:
  CURLM* multi_;
  CURL* easy_;
};

bool IsSuccess(long status) { return status >= 200 && status <= 299; }

// A request stopped by its token is an awaited operation that ended cancelled, wherever it stood:
// before it was sent, waiting for the headers or copying the body.
void ThrowIfCanceled(const CancellationToken& token) {
  if (token.IsCancellationRequested()) throw TaskCanceledError("The operation was canceled.");
}

std::string_view KnownReasonPhrase(long status) {
  switch (status) {
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 410:
      return "Gone";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

std::string TrimLineEnd(std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  return std::string(text);
}

// Download addresses may carry signatures in their query; the log never shows them.
std::string RedactQueries(std::string_view line) {
  std::string redacted;
  redacted.reserve(line.size());
  std::size_t position = 0;
  while (position < line.size()) {
    const std::size_t question = line.find('?', position);
    if (question == std::string_view::npos) {
      redacted.append(line.substr(position));
      break;
    }
    redacted.append(line.substr(position, question + 1 - position));
    redacted.push_back('*');
    position = line.find_first_of(" \t'\"", question);
    if (position == std::string_view::npos) break;
  }
  return redacted;
}

// Some address parsers take a backslash for a slash after a scheme.
bool IsSlash(char c) { return c == '/' || c == '\\'; }

bool IsSchemeCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// A backslash does not end an authority: libcurl takes the "pass\word" of "user:pass\word@host"
// for the password and sends it.
bool EndsAuthority(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return c == '/' || c == '?' || c == '#' || byte <= 0x20 || byte == 0x7F;
}

std::size_t SkipSlashes(std::string_view text, std::size_t position) {
  while (position < text.size() && IsSlash(text[position])) ++position;
  return position;
}

// Where the authority of the next address begins, at or after `from`: after a scheme's ":" and
// the run of slashes or backslashes that follows it, however long (libcurl follows
// "http:/host"), or after a "//" that starts the text or follows a blank, as an address relative
// to the scheme does. npos when no address follows.
std::size_t FindAuthority(std::string_view text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i) {
    if (!IsSlash(text[i])) continue;
    const bool after_scheme = i >= 2 && text[i - 1] == ':' && IsSchemeCharacter(text[i - 2]);
    const bool relative_to_scheme =
        text.substr(i, 2) == "//" && (i == 0 || text[i - 1] == ' ' || text[i - 1] == '\t');
    if (after_scheme || relative_to_scheme) return SkipSlashes(text, i);
  }
  return std::string_view::npos;
}

// Where the authority of a Location header's value begins. The value is one address, absolute
// or relative, so its authority begins after the scheme and the slashes or backslashes that
// follow, whichever of them it has. A scheme counts only when a slash follows its ":": in
// "user:password@host" the "user" is none.
std::size_t LocationAuthority(std::string_view line, std::size_t value_start) {
  const std::size_t start = line.find_first_not_of(" \t", value_start);
  if (start == std::string_view::npos) return std::string_view::npos;
  std::size_t scheme_end = start;
  while (scheme_end < line.size() && IsSchemeCharacter(line[scheme_end])) ++scheme_end;
  const bool has_scheme = scheme_end > start && scheme_end + 1 < line.size() &&
                          line[scheme_end] == ':' && IsSlash(line[scheme_end + 1]);
  return SkipSlashes(line, has_scheme ? scheme_end + 1 : start);
}

// Replaces the user information of the address whose authority begins at `first_authority` and
// of every address after it, the part of its authority up to the last "@", with "*". An "@" in
// a path, a query or a fragment belongs to no user information.
std::string MaskUserInformation(std::string_view text, std::size_t first_authority) {
  std::string masked;
  masked.reserve(text.size());
  std::size_t copied = 0;
  std::size_t authority = first_authority;
  while (authority != std::string_view::npos) {
    std::size_t end = authority;
    while (end < text.size() && !EndsAuthority(text[end])) ++end;
    const std::size_t at = text.substr(authority, end - authority).rfind('@');
    if (at != std::string_view::npos) {
      masked.append(text.substr(copied, authority - copied));
      masked.push_back('*');
      copied = authority + at;
    }
    authority = FindAuthority(text, end);
  }
  masked.append(text.substr(copied));
  return masked;
}

// Credentials, from an address with a user part, and cookies stay out of the log too.
std::string RedactHeader(const std::string& line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string::npos) return RedactAddresses(line);
  std::string name = line.substr(0, colon);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (name == "authorization" || name == "proxy-authorization" || name == "cookie" ||
      name == "set-cookie") {
    return line.substr(0, colon + 1) + " *";
  }
  if (name == "location") {
    return RedactQueries(MaskUserInformation(line, LocationAuthority(line, colon + 1)));
  }
  return RedactAddresses(line);
}

// The state of one transfer, shared with libcurl's callbacks.
class Transfer {
 public:
  Transfer(CURL* easy, std::filesystem::path file, std::shared_ptr<ILogger> logger)
      : easy_(easy), file_path_(std::move(file)), logger_(std::move(logger)) {}

  static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    static_cast<Transfer*>(user)->Header(std::string_view(data, size * count));
    return size * count;
  }

  static size_t OnBody(char* data, size_t size, size_t count, void* user) {
    return static_cast<Transfer*>(user)->Body(data, size * count) ? size * count
                                                                  : CURL_WRITEFUNC_ERROR;
  }

  static int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    static_cast<Transfer*>(user)->Debug(type, std::string_view(data, size));
    return 0;
  }

  // After the transfer, however it ended (`stopped` holds the error that ended it early): the
  // file keeps what arrived; then throws the first failure, else completes the file.
  void Finish(std::exception_ptr stopped, CURLcode result, const char* error_text) {
    const std::exception_ptr close_failure = CloseFile();
    if (stopped) std::rethrow_exception(stopped);
    if (failure_) std::rethrow_exception(failure_);
    if (status_failed_) ThrowStatusError();
    if (result != CURLE_OK) {
      const std::string detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(result);
      throw HttpRequestError("An error occurred while sending the request: " + detail);
    }
    if (!IsSuccess(ResponseCode())) ThrowStatusError();
    if (close_failure) std::rethrow_exception(close_failure);
    // An empty body still makes a file.
    if (!file_) OutputFile::Create(file_path_, kFileBufferSize).Close();
  }

 private:
  std::exception_ptr CloseFile() {
    if (!file_) return nullptr;
    try {
      file_->Close();
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }

  void Header(std::string_view line) {
    if (line.rfind("HTTP/", 0) != 0) return;
    // A status line: "HTTP/1.1 404 Not Found"; every response of a redirect chain has one.
    const std::size_t code_start = line.find(' ');
    const std::size_t phrase_start =
        code_start == std::string_view::npos ? code_start : line.find(' ', code_start + 1);
    reason_phrase_ =
        phrase_start == std::string_view::npos ? "" : TrimLineEnd(line.substr(phrase_start + 1));
  }

  bool Body(const char* data, std::size_t size) {
    try {
      if (!file_) {
        if (!IsSuccess(ResponseCode())) {
          status_failed_ = true;
          return false;
        }
        file_.emplace(OutputFile::Create(file_path_, kFileBufferSize));
      }
      file_->Write(data, size);
      return true;
    } catch (...) {
      failure_ = std::current_exception();
      return false;
    }
  }

  void Debug(curl_infotype type, std::string_view data) {
    try {
      switch (type) {
        case CURLINFO_TEXT:
          logger_->LogDebug("{Message}", {RedactAddresses(TrimLineEnd(data))});
          break;
        case CURLINFO_HEADER_IN:
        case CURLINFO_HEADER_OUT:
          LogHeaderLines(type == CURLINFO_HEADER_IN ? "< " : "> ", data);
          break;
        default:
          break;  // bodies and TLS records are never logged
      }
    } catch (...) {
      // A failing logger must not break the transfer.
    }
  }

  void LogHeaderLines(std::string_view direction, std::string_view data) {
    while (!data.empty()) {
      const std::size_t end = data.find('\n');
      const std::string line = TrimLineEnd(data.substr(0, end));
      if (!line.empty()) {
        logger_->LogTrace("{Message}", {std::string(direction) + RedactHeader(line)});
      }
      if (end == std::string_view::npos) break;
      data.remove_prefix(end + 1);
    }
  }

  long ResponseCode() const {
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }

  [[noreturn]] void ThrowStatusError() const {
    const long status = ResponseCode();
    const std::string phrase =
        reason_phrase_.empty() ? std::string(KnownReasonPhrase(status)) : reason_phrase_;
    throw HttpRequestError("Response status code does not indicate success: " +
                               std::to_string(status) + " (" + phrase + ").",
                           status);
  }

  CURL* easy_;
  std::filesystem::path file_path_;
  std::shared_ptr<ILogger> logger_;
  std::optional<OutputFile> file_;
  std::string reason_phrase_;
  bool status_failed_ = false;
  std::exception_ptr failure_;
};

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsHexDigit(char c) {
  return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Characters that an address may hold as they are (RFC 3986: unreserved and reserved ones).
bool MayStandInAddress(char c) {
  return IsAsciiLetter(c) || IsAsciiDigit(c) ||
         std::string_view("-._~:/?#[]@!$&'()*+,;=").find(c) != std::string_view::npos;
}

// The address as the platform's URI class sends it: after the host, every byte that an address
// may not hold is percent-encoded (a space becomes %20, a byte of a non-ASCII character each of
// its own), an existing %XX escape is kept, a "%" that starts none is encoded, and "\" in the
// path stands for "/". The scheme and the authority stay as they are, so that a bad host is still
// refused.
std::string EscapeAddress(const std::string& url) {
  const std::size_t authority = url.find("://");
  if (authority == std::string::npos) return url;
  const std::size_t tail = url.find_first_of("/?#\\", authority + 3);
  if (tail == std::string::npos) return url;
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string escaped = url.substr(0, tail);
  bool in_path = true;
  for (std::size_t i = tail; i < url.size(); ++i) {
    const char c = url[i];
    if (c == '?' || c == '#') in_path = false;
    if (c == '\\' && in_path) {
      escaped.push_back('/');
    } else if (MayStandInAddress(c) || (c == '%' && i + 2 < url.size() && IsHexDigit(url[i + 1]) &&
                                        IsHexDigit(url[i + 2]))) {
      escaped.push_back(c);
    } else {
      const auto byte = static_cast<unsigned char>(c);
      escaped.push_back('%');
      escaped.push_back(kDigits[byte >> 4]);
      escaped.push_back(kDigits[byte & 0x0F]);
    }
  }
  return escaped;
}

// The scheme of an absolute http or https address; anything else is refused.
std::string RequireAbsoluteHttpUrl(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed) throw std::bad_alloc();
  if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    throw std::invalid_argument(
        "An invalid request URI was provided. The request URI must be an absolute URI. "
        "(Parameter 'url')");
  }
  char* scheme_text = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme_text, 0) != CURLUE_OK) {
    throw std::invalid_argument("The request URI has no scheme. (Parameter 'url')");
  }
  const std::unique_ptr<char, CurlTextDeleter> scheme(scheme_text);
  const std::string result = scheme.get();
  if (result != "http" && result != "https") {
    throw std::invalid_argument("The '" + result + "' scheme is not supported. (Parameter 'url')");
  }
  return result;
}

void SetOption(CURL* easy, CURLoption option, long value) {
  if (curl_easy_setopt(easy, option, value) != CURLE_OK) {
    throw std::runtime_error("The HTTP request could not be prepared.");
  }
}
template <typename T>
void SetOption(CURL* easy, CURLoption option, T* value) {
  if (curl_easy_setopt(easy, option, value) != CURLE_OK) {
    throw std::runtime_error("The HTTP request could not be prepared.");
  }
}

class CurlHttpClient : public HttpClient {
 public:
  explicit CurlHttpClient(std::shared_ptr<ILogger> logger) : logger_(std::move(logger)) {}

  void GetToFile(const std::string& address, const std::filesystem::path& file,
                 const CancellationToken& token) override {
    const std::string url = EscapeAddress(address);
    const std::string scheme = RequireAbsoluteHttpUrl(url);
    ThrowIfCanceled(token);

    EasyHandle easy(curl_easy_init());
    MultiHandle multi(curl_multi_init());
    if (!easy || !multi) throw std::runtime_error("The HTTP request could not be created.");
    Transfer transfer(easy.get(), file, logger_);
    char error_text[CURL_ERROR_SIZE] = {};
    Prepare(easy.get(), url, scheme, transfer, error_text);

    MultiAttachment attachment(multi.get(), easy.get());
    CURLcode result = CURLE_OK;
    std::exception_ptr stopped;
    try {
      result = Run(multi.get(), token);
    } catch (...) {
      stopped = std::current_exception();
    }
    transfer.Finish(stopped, result, error_text);
  }

 private:
  void Prepare(CURL* easy, const std::string& url, const std::string& scheme, Transfer& transfer,
               char* error_text) const {
    SetOption(easy, CURLOPT_URL, url.c_str());
    SetOption(easy, CURLOPT_HTTPGET, 1L);
    SetOption(easy, CURLOPT_NOSIGNAL, 1L);
    SetOption(easy, CURLOPT_ERRORBUFFER, error_text);
    SetOption(easy, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    SetOption(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed like the platform's client does, but never from https to http.
    SetOption(easy, CURLOPT_FOLLOWLOCATION, 1L);
    SetOption(easy, CURLOPT_MAXREDIRS, kMaxRedirections);
    SetOption(easy, CURLOPT_REDIR_PROTOCOLS_STR, scheme == "https" ? "https" : "http,https");
    SetOption(easy, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
    SetOption(easy, CURLOPT_HEADERDATA, &transfer);
    SetOption(easy, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
    SetOption(easy, CURLOPT_WRITEDATA, &transfer);
    if (logger_ && (logger_->IsEnabled(LogLevel::Trace) || logger_->IsEnabled(LogLevel::Debug))) {
      SetOption(easy, CURLOPT_DEBUGFUNCTION, &Transfer::OnDebug);
      SetOption(easy, CURLOPT_DEBUGDATA, &transfer);
      SetOption(easy, CURLOPT_VERBOSE, 1L);
    }
  }

  // Drives the transfer until it ends; a cancellation wakes the wait at once.
  static CURLcode Run(CURLM* multi, const CancellationToken& token) {
    const CancellationRegistration wake = token.Register([multi] { curl_multi_wakeup(multi); });
    int running = 1;
    while (true) {
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        throw HttpRequestError("An error occurred while sending the request.");
      }
      ThrowIfCanceled(token);
      if (running == 0) break;
      if (curl_multi_poll(multi, nullptr, 0, kPollMilliseconds, nullptr) != CURLM_OK) {
        throw HttpRequestError("An error occurred while sending the request.");
      }
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE) return message->data.result;
    }
    return CURLE_OK;
  }

  std::shared_ptr<ILogger> logger_;
};

}  // namespace

std::string RedactAddresses(std::string_view text) {
  return RedactQueries(MaskUserInformation(text, FindAuthority(text, 0)));
}

HttpClientFactory::HttpClientFactory(std::shared_ptr<ILoggerFactory> logger_factory)
    : logger_factory_(std::move(logger_factory)) {
  InitializeLibraryOnce();
}

std::unique_ptr<HttpClient> HttpClientFactory::CreateClient() const {
  return std::make_unique<CurlHttpClient>(
      logger_factory_ ? logger_factory_->CreateLogger(kLogCategory) : nullptr);
}

}  // namespace Runtime
