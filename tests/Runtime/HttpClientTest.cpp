#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "FakeHttpServer.h"
#include "RecordingLogger.h"
#include "Runtime/Errors.h"
#include "Runtime/HttpClient.h"
#include "SilentPeer.h"
#include "TestFolder.h"

namespace {

using TestSupport::FakeHttpServer;
using TestSupport::ReadFile;
using TestSupport::WriteFile;

std::string Pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
  return text;
}

class HttpClientTest : public ::testing::Test {
 protected:
  std::unique_ptr<FakeHttpServer> Serve(const std::vector<std::string>& options = {}) {
    return std::make_unique<FakeHttpServer>(root_, options);
  }
  void Get(const std::string& url, const Runtime::CancellationToken& token = {}) {
    factory_.CreateClient()->GetToFile(url, target_, token);
  }

  TestSupport::TestFolder folder_;
  std::filesystem::path root_ = folder_ / "served";
  std::filesystem::path target_ = folder_ / "out" / "files.zip";
  std::shared_ptr<TestSupport::RecordingLoggerFactory> logs_ =
      std::make_shared<TestSupport::RecordingLoggerFactory>();
  Runtime::HttpClientFactory factory_{logs_};

  void SetUp() override { std::filesystem::create_directories(target_.parent_path()); }
};

TEST_F(HttpClientTest, StreamsTheBodyIntoTheFileReplacingAnOldOne) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{300000}}) {
    SCOPED_TRACE(size);
    WriteFile(root_ / "files.zip", Pattern(size));
    WriteFile(target_, "an older, longer file that must not leave a tail behind");
    const auto server = Serve();
    Get(server->Url("/files.zip"));
    EXPECT_EQ(ReadFile(target_), Pattern(size));
  }
}

TEST_F(HttpClientTest, FollowsARedirect) {
  WriteFile(root_ / "files.zip", "zip bytes");
  const auto server = Serve({"--redirect", "/old=/files.zip"});
  Get(server->Url("/old"));
  EXPECT_EQ(ReadFile(target_), "zip bytes");
}

TEST_F(HttpClientTest, AStatusThatIsNoSuccessFailsBeforeTheFileIsTouched) {
  const auto server = Serve({"--status", "/gone=410", "--status", "/broken=500"});
  struct Case {
    std::string path;
    long status;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {"/missing.zip", 404,
            "Response status code does not indicate success: 404 (Not Found)."},
           {"/gone", 410, "Response status code does not indicate success: 410 (Gone)."},
           {"/broken", 500,
            "Response status code does not indicate success: 500 (Internal Server Error)."}}) {
    SCOPED_TRACE(c.path);
    std::filesystem::remove(target_);
    try {
      Get(server->Url(c.path));
      ADD_FAILURE() << "no error";
    } catch (const Runtime::HttpRequestError& error) {
      EXPECT_EQ(error.what(), c.message);
      EXPECT_EQ(error.StatusCode(), c.status);
    }
    EXPECT_FALSE(std::filesystem::exists(target_));
  }
  WriteFile(target_, "left by an earlier attempt");
  EXPECT_THROW(Get(server->Url("/missing.zip")), Runtime::HttpRequestError);
  EXPECT_EQ(ReadFile(target_), "left by an earlier attempt");
}

TEST_F(HttpClientTest, RefusesAnAddressThatIsNotAbsoluteHttp) {
  const auto server = Serve();
  for (const std::string url :
       {"files.zip", "/files.zip", "", "file:///etc/passwd", "ftp://127.0.0.1/files.zip"}) {
    SCOPED_TRACE(url);
    EXPECT_THROW(Get(url), std::invalid_argument);
  }
  EXPECT_FALSE(std::filesystem::exists(target_));
  EXPECT_TRUE(server->Requests().empty());
}

// Characters that an address may not hold are escaped as the platform's URI class escapes them;
// the server sees the escaped request line and serves the file of the unescaped path.
TEST_F(HttpClientTest, EscapesWhatAnAddressMayNotHold) {
  struct Case {
    std::string path;
    std::string request;
    std::string file;
  };
  const std::vector<Case> cases = {
      {"/with space/files.zip", "GET /with%20space/files.zip", "with space/files.zip"},
      {"/kept%20escape.zip", "GET /kept%20escape.zip", "kept escape.zip"},
      {"/\xc3\xa4.zip", "GET /%C3%A4.zip", "\xc3\xa4.zip"},
      {"/100%.zip", "GET /100%25.zip", "100%.zip"},
      {"/{a}|^`<\">.zip", "GET /%7Ba%7D%7C%5E%60%3C%22%3E.zip", "{a}|^`<\">.zip"},
      {"/dir\\f.zip", "GET /dir/f.zip", "dir/f.zip"},
      {"/q.zip?name=a b", "GET /q.zip?name=a%20b", "q.zip"},
  };
  for (const Case& c : cases) WriteFile(root_ / c.file, c.file);
  const auto server = Serve();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Get(server->Url(c.path));
    EXPECT_EQ(server->Requests().back(), c.request);
    EXPECT_EQ(ReadFile(target_), c.file);
  }
}

TEST_F(HttpClientTest, ABodyThatBreaksOffFailsAndLeavesWhatArrived) {
  WriteFile(root_ / "files.zip", Pattern(100000));
  for (const std::size_t cut : {std::size_t{1000}, std::size_t{50000}}) {
    SCOPED_TRACE(cut);
    const auto server = Serve({"--truncate", "/files.zip=" + std::to_string(cut)});
    EXPECT_THROW(Get(server->Url("/files.zip")), Runtime::HttpRequestError);
    EXPECT_EQ(ReadFile(target_), Pattern(cut));
  }
}

TEST_F(HttpClientTest, AConnectionThatFailsIsAnError) {
  std::string url;
  {
    const auto server = Serve();
    url = server->Url("/files.zip");
  }
  EXPECT_THROW(Get(url), Runtime::HttpRequestError);
  EXPECT_FALSE(std::filesystem::exists(target_));
}

// A request stopped by its token ends as a cancelled task, as an awaited operation does.
TEST_F(HttpClientTest, ACancelledTokenSendsNoRequest) {
  WriteFile(root_ / "files.zip", "zip bytes");
  const auto server = Serve();
  Runtime::CancellationTokenSource source;
  source.Cancel();
  EXPECT_THROW(Get(server->Url("/files.zip"), source.Token()), Runtime::TaskCanceledError);
  EXPECT_FALSE(std::filesystem::exists(target_));
  EXPECT_TRUE(server->Requests().empty());
}

TEST_F(HttpClientTest, TheTokenAbortsATransferThatStallsBeforeOrInTheBody) {
  WriteFile(root_ / "files.zip", Pattern(100000));
  const auto server = Serve({"--stall", "/files.zip=10000"});
  const TestSupport::SilentPeer silent;
  struct Case {
    std::string name;
    std::string url;
    std::optional<std::string> arrived;
  };
  for (const Case& c :
       std::vector<Case>{{"waiting for the headers", silent.Url("/files.zip"), {}},
                         {"copying the body", server->Url("/files.zip"), Pattern(10000)}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(target_);
    Runtime::CancellationTokenSource source;
    std::chrono::steady_clock::time_point cancelled;
    std::thread canceller([&] {
      for (int i = 0; i < 200 && c.arrived && !std::filesystem::exists(target_); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      cancelled = std::chrono::steady_clock::now();
      source.Cancel();
    });
    EXPECT_THROW(Get(c.url, source.Token()), Runtime::TaskCanceledError);
    const auto ended = std::chrono::steady_clock::now();
    canceller.join();
    EXPECT_LT(ended - cancelled, std::chrono::seconds(2));
    EXPECT_EQ(std::filesystem::exists(target_), c.arrived.has_value());
    if (c.arrived) {
      EXPECT_EQ(ReadFile(target_), *c.arrived);
    }
  }
}

TEST_F(HttpClientTest, LogsHeadersAtTraceButNoBodiesQueriesOrCredentials) {
  WriteFile(root_ / "files.zip", "BODY-MARKER");
  const auto server = Serve();
  // The user part becomes a Basic authorization header: "user:SECRET-MARKER" in base64.
  const std::string credentials = "dXNlcjpTRUNSRVQtTUFSS0VS";
  Get("http://user:SECRET-MARKER@" + server->Url("/files.zip?signature=SECRET-MARKER").substr(7));
  bool status_line = false;
  for (const auto& entry : logs_->Entries()) {
    EXPECT_EQ(entry.category, Runtime::HttpClientFactory::kLogCategory);
    EXPECT_LE(entry.level, Runtime::LogLevel::Debug);
    EXPECT_EQ(entry.message.find("BODY-MARKER"), std::string::npos) << entry.message;
    EXPECT_EQ(entry.message.find("SECRET-MARKER"), std::string::npos) << entry.message;
    EXPECT_EQ(entry.message.find(credentials), std::string::npos) << entry.message;
    if (entry.level == Runtime::LogLevel::Trace && entry.message == "< HTTP/1.1 200 OK") {
      status_line = true;
    }
  }
  EXPECT_TRUE(status_line);
}

// A server may redirect to an address that carries credentials; the log shows where the request
// went, but neither the Location header nor the library's own line about the next request shows
// them.
TEST_F(HttpClientTest, LogsNoCredentialsOfARedirectTarget) {
  WriteFile(root_ / "files.zip", "zip bytes");
  const auto target = Serve();
  const std::string host = target->Url("").substr(std::string("http://").size());
  struct Case {
    std::string location;
    std::string logged_location;
  };
  for (const Case& c : std::vector<Case>{
           {"http://user:secret@" + host + "/files.zip",
            "< Location: http://*@" + host + "/files.zip"},
           {"http:/user:secret@" + host + "/files.zip",
            "< Location: http:/*@" + host + "/files.zip"},
           // The library ends an authority at a slash, never at a backslash.
           {"http://user:secret\\1@" + host + "/files.zip",
            "< Location: http://*@" + host + "/files.zip"},
           {"//user:secret@" + host + "/files.zip", "< Location: //*@" + host + "/files.zip"}}) {
    SCOPED_TRACE(c.location);
    const auto redirector = Serve({"--redirect", "/old=" + c.location});
    const auto logs = std::make_shared<TestSupport::RecordingLoggerFactory>();
    Runtime::HttpClientFactory(logs).CreateClient()->GetToFile(redirector->Url("/old"), target_,
                                                               {});
    EXPECT_EQ(ReadFile(target_), "zip bytes");
    const std::vector<std::string> messages = logs->Messages();
    for (const std::string& message : messages) {
      EXPECT_EQ(message.find("secret"), std::string::npos) << message;
    }
    EXPECT_THAT(messages, testing::Contains(c.logged_location));
    EXPECT_THAT(messages, testing::Contains("Issue another request to this URL: 'http://*@" + host +
                                            "/files.zip'"));
  }
}

// Whatever form the address of a Location header takes, its user information stays out of the
// header's line; the library refuses some of these forms, or takes them for a path on the
// redirecting server.
TEST_F(HttpClientTest, LogsNoCredentialsOfALocationInAnyForm) {
  const auto redirector = Serve();
  const std::string host = redirector->Url("").substr(std::string("http://").size());
  struct Case {
    std::string location;
    std::string logged_location;
  };
  for (const Case& c : std::vector<Case>{
           {"http:\\\\user:secret@" + host + "/a", "< Location: http:\\\\*@" + host + "/a"},
           {"HTTPS:/\\/user:secret@" + host + "/a", "< Location: HTTPS:/\\/*@" + host + "/a"},
           {"http:user:secret@" + host + "/a", "< Location: *@" + host + "/a"},
           {"\\\\user:secret@" + host + "/a", "< Location: \\\\*@" + host + "/a"},
           {"/\\user:secret@" + host + "/a", "< Location: /\\*@" + host + "/a"},
           {"user:secret@" + host + "/a", "< Location: *@" + host + "/a"},
           {"/files/a@b.zip?sig=secret", "< Location: /files/a@b.zip?*"}}) {
    SCOPED_TRACE(c.location);
    const auto server = Serve({"--redirect", "/old=" + c.location});
    const auto logs = std::make_shared<TestSupport::RecordingLoggerFactory>();
    try {
      Runtime::HttpClientFactory(logs).CreateClient()->GetToFile(server->Url("/old"), target_, {});
    } catch (const std::exception&) {
      // Where the library goes, if anywhere, is not the point here.
    }
    const std::vector<std::string> messages = logs->Messages();
    EXPECT_THAT(messages, testing::Contains(c.logged_location));
    for (const std::string& message : messages) {
      if (message.rfind("< Location", 0) == 0) {
        EXPECT_EQ(message.find("secret"), std::string::npos) << message;
      }
    }
  }
}

// Only the user information of an address is masked: the part of its authority, between "//"
// and the first "/", "?" or "#", up to its last "@".
TEST(RedactAddressesTest, MasksTheUserInformationOfEveryAddress) {
  struct Case {
    std::string text;
    std::string redacted;
  };
  for (const Case& c : std::vector<Case>{
           {"no address here", "no address here"},
           {"mail me at user@example.com", "mail me at user@example.com"},
           {"http://host/files.zip", "http://host/files.zip"},
           {"http://user:secret@host:8080/files.zip", "http://*@host:8080/files.zip"},
           {"https://user@host/", "https://*@host/"},
           {"http://user:secret@host", "http://*@host"},
           {"'http://user:secret@host' and 'https://a:b@other/x'",
            "'http://*@host' and 'https://*@other/x'"},
           {"http://host/path@not-a-user/x", "http://host/path@not-a-user/x"},
           {"http://host?q=user:secret@x", "http://host?*"},
           {"http://host#a:b@c", "http://host#a:b@c"},
           {"http://us%40er:p%3As%2Fs@host/a", "http://*@host/a"},
           {"http://user:p@ss@host/a", "http://*@host/a"},
           {"Location: //user:secret@host/a", "Location: //*@host/a"},
           {"GET /a//b@c/ HTTP/1.1", "GET /a//b@c/ HTTP/1.1"},
           {"http://user:secret@host/a?next=http://u:p@other/", "http://*@host/a?*"},
           {"http:/user:secret@host/a", "http:/*@host/a"},
           {"'http:\\\\user:secret@host\\a'", "'http:\\\\*@host\\a'"},
           {"https:///u:p@h/ and ftp:\\/u:p@h", "https:///*@h/ and ftp:\\/*@h"},
           {"http://user:secret\\1@host/a", "http://*@host/a"},
           // Only a slash ends an authority, as for libcurl: more is masked rather than less.
           {"C:\\Users\\me@example.com", "C:\\*@example.com"},
           {"to http:\\\\user@host:8080\\a@b", "to http:\\\\*@b"},
       }) {
    EXPECT_EQ(Runtime::RedactAddresses(c.text), c.redacted) << c.text;
  }
}

}  // namespace
