#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "FakeServiceFixture.h"
#include "Runtime/CancellationToken.h"
#include "WebSetups/RpcException.h"
#include "WebSetups/WebSetupServiceSessionApiClient.h"

namespace {

using Fakes::Subscription;
using Orbenit::Platform::Product::Setup::WebSetups::RpcException;
using Orbenit::Platform::Product::Setup::WebSetups::WebSetupChannel;
using Orbenit::Platform::Product::Setup::WebSetups::WebSetupServiceSessionApiClient;
namespace V1 = Orbenit::Platform::WebSetupService::V1;
using namespace std::chrono_literals;

const grpc::Status kUnavailable(grpc::StatusCode::UNAVAILABLE, "down");

V1::CreateSessionResponse Response(const std::string& setup_token) {
  V1::CreateSessionResponse response;
  response.set_setup_token(setup_token);
  return response;
}

// OK means that the call returned normally. Exceptions other than RpcException pass through and
// fail the test.
grpc::StatusCode StatusOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const RpcException& error) {
    return error.StatusCode();
  }
  return grpc::StatusCode::OK;
}

// Cancels its token once the time limit has passed, unless it is gone before, so that a read that
// would wait for ever fails instead.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::milliseconds limit)
      : thread_([this, limit] {
          std::unique_lock lock(mutex_);
          // wait_for returns false only when the limit has passed with gone_ still unset. Cancel
          // then runs on this thread with mutex_ held, so the destructor waits for it to return.
          if (!changed_.wait_for(lock, limit, [this] { return gone_; })) source_.Cancel();
        }) {}
  // Setting the flag and notifying ends the wait early, so a quick test does not sit out the whole
  // limit. The join is required: destroying a joinable std::thread ends the program.
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      gone_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  Runtime::CancellationToken Token() const { return source_.Token(); }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool gone_ = false;
  Runtime::CancellationTokenSource source_;
  // Declared last because members are built in this order and the thread uses all the others as
  // soon as it starts.
  std::thread thread_;
};

class WebSetupServiceSessionApiClientTest : public TestSupport::FakeServiceFixture {};

// Three attempts are just what the retry policy allows, so the two failures stay hidden from the
// caller and the third reply is returned.
TEST_F(WebSetupServiceSessionApiClientTest, UnavailableTwiceThenAReplySucceeds) {
  service_->ExpectCreateSession(kUnavailable);
  service_->ExpectCreateSession(kUnavailable);
  service_->ExpectCreateSession(Response("s1"));
  EXPECT_EQ(client_->CreateSession({}, {}).setup_token(), "s1");
  EXPECT_EQ(service_->Calls("CreateSession").size(), 3u);
}

// The third failure uses up the attempts, and its status and detail reach the caller. The count of
// three shows that no fourth attempt was made.
TEST_F(WebSetupServiceSessionApiClientTest, UnavailableThreeTimesFailsWithUnavailable) {
  service_->ExpectCreateSession(kUnavailable);
  service_->ExpectCreateSession(kUnavailable);
  service_->ExpectCreateSession(kUnavailable);
  try {
    client_->CreateSession({}, {});
    FAIL() << "no error";
  } catch (const RpcException& error) {
    EXPECT_EQ(error.StatusCode(), grpc::StatusCode::UNAVAILABLE);
    EXPECT_EQ(error.Detail(), "down");
    // The text spells the status "Unavailable", not in the capitals of the gRPC constant.
    EXPECT_STREQ(error.what(), "Status(StatusCode=\"Unavailable\", Detail=\"down\")");
  }
  EXPECT_EQ(service_->Calls("CreateSession").size(), 3u);
}

// Neither code is in the policy's retryable list, so two calls must leave exactly two records; a
// retry would raise the count.
TEST_F(WebSetupServiceSessionApiClientTest, OtherStatusesAreNotRetried) {
  for (grpc::StatusCode code : {grpc::StatusCode::INTERNAL, grpc::StatusCode::UNAUTHENTICATED}) {
    service_->ExpectSessionLog(grpc::Status(code, "no"));
    EXPECT_EQ(StatusOf([&] { client_->SessionLog({}, {}); }), code);
  }
  EXPECT_EQ(service_->Calls("SessionLog").size(), 2u);
}

TEST_F(WebSetupServiceSessionApiClientTest, ReplyThatCannotBeDecodedFailsTheCallAsAParseFailure) {
  // A length that runs past the end; a string that is not UTF-8.
  const std::pair<std::string, std::string> cases[] = {
      {std::string("\x0A\x05\x61", 3),
       "Failed to parse a CreateSessionResponse from a reply of 3 bytes."},
      {std::string("\x1A\x02\xC3\x28", 4),
       "Failed to parse a CreateSessionResponse from a reply of 4 bytes."},
  };
  for (const auto& [bytes, message] : cases) {
    service_->ExpectCreateSessionReplyBytes(bytes);
    try {
      client_->CreateSession({}, {});
      ADD_FAILURE() << "no error for " << message;
    } catch (const RpcException& error) {
      ADD_FAILURE() << "a status error: " << error.what();
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), message);
    }
  }
  // A reply that arrived is not retried.
  EXPECT_EQ(service_->Calls("CreateSession").size(), 2u);
}

TEST_F(WebSetupServiceSessionApiClientTest, EveryCallReachesItsMethodWithoutHeadersOrDeadline) {
  service_->ExpectCreateSession(Response("s"));
  service_->ExpectSessionProgress();
  service_->ExpectSessionSilent();
  service_->ExpectSessionLog();
  service_->ExpectCompleteSession();
  service_->ExpectSessionListening(Subscription::EndingOk());
  V1::SessionLogRequest log;
  log.set_message("Step");
  client_->CreateSession({}, {});
  client_->SessionProgress({}, {});
  client_->SessionSilent({}, {});
  client_->SessionLog(log, {});
  client_->CompleteSession({}, {});
  // The stream is scripted without items and ends with OK, which Read reports as nullopt. The
  // temporary reader is released at the end of the statement.
  EXPECT_EQ(client_->SessionListening({}, {})->Read({}), std::nullopt);

  std::vector<std::string> methods;
  for (const auto& call : service_->Calls()) {
    methods.push_back(call.method);
    EXPECT_FALSE(call.has_deadline) << call.method;
    EXPECT_THAT(call.custom_headers, testing::IsEmpty()) << call.method;
  }
  // ElementsAre also checks the order, which must be that of the client calls above.
  EXPECT_THAT(methods, testing::ElementsAre("CreateSession", "SessionProgress", "SessionSilent",
                                            "SessionLog", "CompleteSession", "SessionListening"));
  EXPECT_EQ(service_->Calls("SessionLog")[0].As<V1::SessionLogRequest>().message(), "Step");
}

TEST_F(WebSetupServiceSessionApiClientTest, StreamYieldsItsItemsThenItsEndOrItsStatus) {
  service_->ExpectSessionListening(Subscription::EndingOk({Fakes::AuthorizedEvent("bob")}));
  auto reader = client_->SessionListening({}, {});
  EXPECT_EQ(reader->Read({})->session_authorized().user_name(), "bob");
  // A normal end of the stream gives nullopt, whereas the failing stream below throws from Read
  // once its item has been delivered.
  EXPECT_EQ(reader->Read({}), std::nullopt);

  // Headers went out with the first item, so the channel does not retry the failure.
  service_->ExpectSessionListening(
      Subscription::EndingWith(kUnavailable, {Fakes::AuthorizedEvent("ann")}));
  reader = client_->SessionListening({}, {});
  EXPECT_EQ(reader->Read({})->session_authorized().user_name(), "ann");
  EXPECT_EQ(StatusOf([&] { reader->Read({}); }), grpc::StatusCode::UNAVAILABLE);
  EXPECT_EQ(service_->Calls("SessionListening").size(), 2u);
}

TEST_F(WebSetupServiceSessionApiClientTest, ItemThatCannotBeDecodedFailsItsReadAndLeavesTheCall) {
  // The bytes open field 1 with a length of one, but its only byte, 08, is a key whose value is
  // missing. The item arrives whole, yet cannot be parsed as a SessionEvent.
  service_->ExpectSessionListening(
      Subscription::StayingOpen({Fakes::StreamItem::Raw("\x0A\x01\x08")}));
  const Watchdog watchdog(5s);
  auto reader = client_->SessionListening({}, watchdog.Token());
  try {
    reader->Read({});
    // The RpcException handler stands first so that a status error is reported as such, even if
    // that type also fits the std::runtime_error handler below.
    FAIL() << "no error";
  } catch (const RpcException&) {
    FAIL() << "a status error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Failed to parse a SessionEvent from a stream item of 3 bytes.");
  }
  // A bad item must not end the call: the service still counts one open stream, and only
  // destroying the reader brings that to zero.
  EXPECT_FALSE(reader->IsFinished());
  EXPECT_TRUE(service_->WaitForOpenStreams(1, 5s));
  reader.reset();
  EXPECT_TRUE(service_->WaitForOpenStreams(0, 5s));
}

TEST_F(WebSetupServiceSessionApiClientTest, CancelledTokenEndsCallsWithCancelled) {
  service_->ExpectSessionListening(Subscription::StayingOpen());
  Runtime::CancellationTokenSource source;
  auto reader = client_->SessionListening({}, source.Token());
  // Cancelling before the call has reached the service would test a different path, so the call
  // must be recorded first.
  ASSERT_TRUE(service_->WaitForCalls(1, 5s, "SessionListening"));
  std::thread canceller([&] {
    // Gives the main thread time to block in Read, so that the token fires during the wait.
    std::this_thread::sleep_for(100ms);
    source.Cancel();
  });
  EXPECT_EQ(StatusOf([&] { reader->Read(source.Token()); }), grpc::StatusCode::CANCELLED);
  canceller.join();
  // The cancelled status is not used up by the first read; a further read reports it again.
  EXPECT_EQ(StatusOf([&] { reader->Read(source.Token()); }), grpc::StatusCode::CANCELLED);

  // A read begun after the token fired fails at once, even on a stream that has items.
  service_->ExpectSessionListening(Subscription::StayingOpen({Fakes::AuthorizedEvent("bob")}));
  Runtime::CancellationTokenSource read_source;
  // The call gets a default token and only the read gets read_source, so CANCELLED can come only
  // from the token given to Read.
  reader = client_->SessionListening({}, {});
  ASSERT_TRUE(service_->WaitForCalls(2, 5s, "SessionListening"));
  read_source.Cancel();
  EXPECT_EQ(StatusOf([&] { reader->Read(read_source.Token()); }), grpc::StatusCode::CANCELLED);
  reader.reset();

  // The token fired earlier and no CompleteSession reply is queued, so the call has to fail
  // because of the token.
  EXPECT_EQ(StatusOf([&] { client_->CompleteSession({}, source.Token()); }),
            grpc::StatusCode::CANCELLED);
}

TEST_F(WebSetupServiceSessionApiClientTest, ServerOfAnUntrustedAuthorityIsRefused) {
  // This service has a certificate set of its own, which the client was not told to trust. The
  // connection fails before any request is delivered, hence UNAVAILABLE and an empty call list.
  Fakes::FakeWebSetupService stranger(Fakes::TestCertificates::Create());
  WebSetupServiceSessionApiClient client(WebSetupChannel::Create(stranger.Url()));
  EXPECT_EQ(StatusOf([&] { client.CreateSession({}, {}); }), grpc::StatusCode::UNAVAILABLE);
  EXPECT_THAT(stranger.Calls(), testing::IsEmpty());
}

}  // namespace
