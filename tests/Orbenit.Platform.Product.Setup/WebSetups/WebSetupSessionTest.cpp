#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Args/InstallArgs.h"
#include "FakeServiceFixture.h"
#include "Logger/LogBuffer.h"
#include "Logger/SetupLoggerFactory.h"
#include "RecordingLogger.h"
#include "Runtime/Errors.h"
#include "WebSetups/RpcException.h"
#include "WebSetups/WebSetupSession.h"
#include "WebSetups/WebSetupSessionFactory.h"

namespace {

using Fakes::ApprovedEvent;
using Fakes::AuthorizedEvent;
using Fakes::ClosedEvent;
using Fakes::Subscription;
using Orbenit::Platform::Product::Setup::WebSetups::InstallationData;
using Orbenit::Platform::Product::Setup::WebSetups::IWebSetupSession;
using Orbenit::Platform::Product::Setup::WebSetups::RpcException;
using Orbenit::Platform::Product::Setup::WebSetups::WebSetupSession;
using Orbenit::Platform::Product::Setup::WebSetups::WebSetupSessionFactory;
using testing::ElementsAre;
using testing::IsEmpty;
namespace V1 = Orbenit::Platform::WebSetupService::V1;
using namespace std::chrono_literals;

const grpc::Status kInternal(grpc::StatusCode::INTERNAL, "broken");
// The user name is not part of the approval event. A session yields this value only if it read
// AuthorizedEvent("bob") before Approved(), on the same stream or on an earlier one.
const InstallationData kApproved("bob", "tok", "https://f/f.zip", "1.2", "abc", "https://s/i",
                                 "8.0.100");

V1::SessionEvent Approved(const std::string& token = "tok") {
  return ApprovedEvent(token, "https://f/f.zip", "1.2", "abc", "https://s/i", "8.0.100");
}

V1::CreateSessionResponse Response(const std::string& setup_token,
                                   const std::string& min_setup_version = "") {
  V1::CreateSessionResponse response;
  response.set_setup_token(setup_token);
  response.set_min_setup_version(min_setup_version);
  return response;
}

// Renders bytes as spaced upper-case pairs, so that a serialized request can be compared byte for
// byte. The loop variable is unsigned because a plain char may be negative from 0x80 on, and the
// shift would then index before the digits; 0xE8 gives "E8".
std::string Hex(const std::string& bytes) {
  std::string hex;
  for (unsigned char byte : bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    if (!hex.empty()) hex += ' ';
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

class WebSetupSessionTest : public TestSupport::FakeServiceFixture {
 protected:
  // Streams must be scripted before this call, since factory.Start also begins the listening. The
  // defaults retry after 10 ms but hold a close for a minute where a pause applies, so a pause
  // taken by mistake shows up as a very slow test.
  std::shared_ptr<IWebSetupSession> Start(std::chrono::milliseconds after_failure = 10ms,
                                          std::chrono::milliseconds before_close = 60s) {
    service_->ExpectCreateSession(Response("s1", "3.0"));
    WebSetupSessionFactory factory(client_, logger_, {after_failure, before_close});
    return factory.Start(100, std::nullopt, {});
  }

  // Needs a session whose listening has started. Waiting on the returned task is how a test knows
  // that the loop has written its last log line.
  static Runtime::BackgroundTask ListeningOf(const std::shared_ptr<IWebSetupSession>& session) {
    return *std::dynamic_pointer_cast<WebSetupSession>(session)->ListeningTask();
  }

  // Disposes the session and waits for its listening loop to end.
  static void Finish(const std::shared_ptr<IWebSetupSession>& session) {
    const Runtime::BackgroundTask listening = ListeningOf(session);
    session->Dispose();
    listening.Wait();
  }

  std::vector<std::string> Messages() const { return logger_->Messages(); }

  std::shared_ptr<TestSupport::RecordingLogger> logger_ =
      std::make_shared<TestSupport::RecordingLogger>();
};

TEST_F(WebSetupSessionTest, StartOpensTheSessionAndListensWithItsToken) {
  service_->ExpectCreateSession(Response("s1", "3.4.1.0"));
  service_->ExpectSessionListening(Subscription::StayingOpen());
  WebSetupSessionFactory factory(client_, logger_);
  const auto session = factory.Start(1000, std::nullopt, {});
  EXPECT_EQ(session->SetupToken(), "s1");
  EXPECT_EQ(session->MinQuillonVersion(), "3.4.1.0");
  // The subscription is made in the background and may come after Start has returned, so the call
  // is awaited before its record is indexed.
  ASSERT_TRUE(service_->WaitForCalls(1, 5s, "SessionListening"));
  EXPECT_EQ(service_->Calls("SessionListening")[0].As<V1::SessionListeningRequest>().setup_token(),
            "s1");
  // Field 1 is the quality as a varint: E8 07 is 0x68 + 7 * 128 = 1000. Field 3 is the seven bytes
  // of "win-x64". Field 2 does not appear because no version was given.
  EXPECT_EQ(Hex(service_->Calls("CreateSession")[0].request->SerializeAsString()),
            "08 E8 07 1A 07 77 69 6E 2D 78 36 34");
  Finish(session);
  EXPECT_THAT(Messages(), ElementsAre("Rpc cancelled"));

  // A reply without token or minimum version still gives a listening session.
  service_->ExpectCreateSession(V1::CreateSessionResponse());
  service_->ExpectSessionListening(Subscription::StayingOpen());
  const auto empty = factory.Start(-1, "2.1", {});
  EXPECT_EQ(empty->SetupToken(), "");
  EXPECT_EQ(empty->MinQuillonVersion(), "");
  // The fake keeps the calls of both sessions, so the second one's request is at index 1, and the
  // wait below asks for two subscriptions in total.
  const auto& request = service_->Calls("CreateSession")[1].As<V1::CreateSessionRequest>();
  EXPECT_EQ(request.quality(), -1);
  EXPECT_EQ(request.version(), "2.1");
  EXPECT_THAT(request.rid(), ElementsAre("win-x64"));
  ASSERT_TRUE(service_->WaitForCalls(2, 5s, "SessionListening"));
  Finish(empty);
}

// The failed call surfaces from Start itself with its gRPC status. Nothing is logged, so the
// exception is the caller's only sign of the failure.
TEST_F(WebSetupSessionTest, StartFailsWithTheErrorOfCreateSession) {
  service_->ExpectCreateSession(kInternal);
  WebSetupSessionFactory factory(client_, logger_);
  try {
    factory.Start(100, std::nullopt, {});
    FAIL() << "no error";
  } catch (const RpcException& error) {
    EXPECT_EQ(error.StatusCode(), grpc::StatusCode::INTERNAL);
  }
  EXPECT_THAT(Messages(), IsEmpty());
}

// The session is built directly and StartListening is not called, so the recorded calls are
// exactly the six made here, in order.
TEST_F(WebSetupSessionTest, ForwardingCallsSendTheSetupTokenAndTheirValues) {
  WebSetupSession session("s1", "", client_, logger_);
  service_->ExpectSessionProgress();
  service_->ExpectSessionSilent();
  service_->ExpectSessionLog();
  service_->ExpectCompleteSession();
  service_->ExpectCompleteSession();
  // Replies are used up in the order they were queued for a method: the first Log succeeds and the
  // second one gets this error. Its request is still recorded, which is why the last expected
  // entry equals the third.
  service_->ExpectSessionLog(kInternal);
  session.SetProgress(100, {});
  session.SetSilent("user", "0cc175b9c0f1b6a831c399e269772661", {});
  session.Log("Step", {});
  session.Complete(std::nullopt, {});
  session.Complete("Ошибка", {});
  EXPECT_THROW(session.Log("Step", {}), RpcException);

  std::vector<std::string> sent;
  for (const auto& call : service_->Calls()) sent.push_back(Hex(call.request->SerializeAsString()));
  // Each request begins with 0A 02 73 31, field 1 holding "s1". Progress 100 follows as varint 64.
  // A completion without a message ends after the token, while the six Cyrillic letters take two
  // UTF-8 bytes each, hence the length 0C.
  EXPECT_THAT(sent, ElementsAre("0A 02 73 31 10 64",
                                "0A 02 73 31 12 04 75 73 65 72 1A 20 30 63 63 31 37 35 62 39 63 30 "
                                "66 31 62 36 61 38 33 31 63 33 39 39 65 32 36 39 37 37 32 36 36 31",
                                "0A 02 73 31 1A 04 53 74 65 70", "0A 02 73 31",
                                "0A 02 73 31 1A 0C D0 9E D1 88 D0 B8 D0 B1 D0 BA D0 B0",
                                "0A 02 73 31 1A 04 53 74 65 70"));
}

TEST_F(WebSetupSessionTest, DisposeCancelsThePendingApprovalAtOnceAndOnlyOnce) {
  service_->ExpectSessionListening(Subscription::StayingOpen());
  const auto session = Start();
  ASSERT_TRUE(service_->WaitForCalls(1, 5s, "SessionListening"));
  const Runtime::BackgroundTask listening = ListeningOf(session);
  session->Dispose();
  // Checked before the listening is awaited: the close token has fired and the approval is
  // cancelled by the time Dispose returns, however long the stream takes to end.
  EXPECT_TRUE(session->InstallationClosed().IsCancellationRequested());
  EXPECT_THROW(session->WaitApprove(), Runtime::TaskCanceledError);
  EXPECT_NO_THROW(session->Dispose());
  listening.Wait();
  // One line although Dispose ran twice: the second call neither throws nor cancels anything
  // again.
  EXPECT_THAT(Messages(), ElementsAre("Rpc cancelled"));
}

// Two threads meet in the close: the service's event starts it in the background, and the test
// calls Dispose while the 300 ms callback is still running. Dispose has to block until that
// callback is done, or `finished` would still be false on return.
TEST_F(WebSetupSessionTest, DisposeDuringTheServicesCloseReturnsOnceTheCloseCallbacksHaveRun) {
  service_->ExpectSessionListening(Subscription::StayingOpen({ClosedEvent()}));
  WebSetupSession session("s1", "", client_, logger_);
  std::atomic<bool> started = false;
  std::atomic<bool> finished = false;
  // Stands for the workflow's own reaction to the close, which takes a while.
  const auto registration = session.InstallationClosed().Register([&] {
    started = true;
    std::this_thread::sleep_for(300ms);
    finished = true;
  });
  // Started only after the callback is registered. With the close already scripted, a later
  // registration could find the token fired and run the callback on the test's own thread.
  session.StartListening();
  const Runtime::BackgroundTask listening = *session.ListeningTask();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!started && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(started);
  session.Dispose();
  EXPECT_TRUE(finished);
  listening.Wait();
  // A close that came from the service logs nothing, unlike one by Dispose that cuts an open
  // stream and leaves "Rpc cancelled".
  EXPECT_THAT(Messages(), IsEmpty());
}

TEST_F(WebSetupSessionTest, LogClosedUnderTheListeningEndsItWithoutEndingTheProcess) {
  namespace Setup = Orbenit::Platform::Product::Setup;
  auto buffer = std::make_shared<Setup::Logger::LogBuffer>();
  Setup::Logger::SetupLoggerFactory logger_factory(buffer,
                                                   std::make_shared<Setup::Args::InstallArgs>());
  service_->ExpectCreateSession(Response("s1"));
  service_->ExpectSessionListening(Subscription::StayingOpen());
  WebSetupSessionFactory factory(client_, logger_factory.CreateLogger("WebSetupSession"));
  const auto session = factory.Start(100, std::nullopt, {});
  ASSERT_TRUE(service_->WaitForCalls(1, 5s, "SessionListening"));
  const Runtime::BackgroundTask listening = ListeningOf(session);
  // The order matters: the stream is already open, so the next thing the listening logs is the
  // cancellation caused by Dispose, and by then the buffer refuses it.
  buffer->Close();
  // "Rpc cancelled" meets the closed log; the error stays inside the listening task.
  session->Dispose();
  EXPECT_THROW(listening.Wait(), std::logic_error);
}

// The loop looks at the close token before it subscribes. No stream is scripted, and the listening
// task still ends normally.
TEST_F(WebSetupSessionTest, CloseBeforeTheFirstCheckMakesNoCall) {
  WebSetupSession session("s1", "", client_, logger_);
  session.Dispose();
  session.StartListening();
  session.ListeningTask()->Wait();
  EXPECT_THAT(service_->Calls(), IsEmpty());
  EXPECT_THROW(session.WaitApprove(), Runtime::TaskCanceledError);
}

// Both user names arrive before the approval, and the later one, "bob", is the one it carries. The
// close event follows at once, yet the session stays open for the configured second because a user
// name is known.
TEST_F(WebSetupSessionTest, ApprovalCarriesTheLastUserNameAndClosingWaitsTheLongPause) {
  service_->ExpectSessionListening(Subscription::StayingOpen(
      {AuthorizedEvent("alice"), AuthorizedEvent("bob"), Approved(), ClosedEvent()}));
  const auto session = Start(10ms, 1s);
  EXPECT_EQ(session->WaitApprove(), kApproved);
  const auto approved_at = std::chrono::steady_clock::now();
  EXPECT_FALSE(session->InstallationClosed().IsCancellationRequested());
  ListeningOf(session).Wait();
  // Compared with 900 ms rather than the full second, because the clock is read only after
  // WaitApprove has returned and the pause may have begun a little earlier.
  EXPECT_GE(std::chrono::steady_clock::now() - approved_at, 900ms);
  EXPECT_TRUE(session->InstallationClosed().IsCancellationRequested());
  EXPECT_EQ(session->WaitApprove(), kApproved);
  EXPECT_THAT(Messages(), IsEmpty());
}

// A name made only of white space counts as no name, including the no-break space U+00A0 and the
// ideographic space U+3000. With an empty name the AuthorizedEvent is left out altogether.
TEST_F(WebSetupSessionTest, ClosingAnApprovalWithoutAUserNameIsImmediate) {
  // The long pause is a minute here: a test that took it would time out.
  for (const char* user_name : {"", "   ", "\t\u00A0\u3000"}) {
    std::vector<Fakes::StreamItem> events;
    if (*user_name != '\0') events.push_back(AuthorizedEvent(user_name));
    events.push_back(Approved());
    events.push_back(ClosedEvent());
    service_->ExpectSessionListening(Subscription::StayingOpen(events));
    const auto session = Start(10ms, 60s);
    // The blanks are handed on unchanged; they are ignored only in the decision whether to pause.
    EXPECT_EQ(session->WaitApprove().UserName(), user_name);
    ListeningOf(session).Wait();
    EXPECT_TRUE(session->InstallationClosed().IsCancellationRequested());
  }
  EXPECT_THAT(Messages(), IsEmpty());
}

// Without an approval the close is not held back, even though Start sets a pause of one minute.
TEST_F(WebSetupSessionTest, ClosingBeforeApprovalCancelsTheApproval) {
  service_->ExpectSessionListening(Subscription::StayingOpen({ClosedEvent()}));
  const auto session = Start();
  EXPECT_THROW(session->WaitApprove(), Runtime::TaskCanceledError);
  ListeningOf(session).Wait();
  EXPECT_TRUE(session->InstallationClosed().IsCancellationRequested());
  EXPECT_THAT(Messages(), IsEmpty());
}

// The duplicate approval breaks off the first stream as a failure, and the second script serves
// the new subscription. The token "first" is still returned after the session has been disposed.
TEST_F(WebSetupSessionTest, SecondApprovalIsACountedFailureAndTheFirstStands) {
  service_->ExpectSessionListening(Subscription::StayingOpen({Approved("first"), Approved("x")}));
  service_->ExpectSessionListening(Subscription::StayingOpen());
  const auto session = Start();
  EXPECT_EQ(session->WaitApprove().Token(), "first");
  // The second subscription proves that the failure was logged and its pause is over, so disposing
  // now adds just the cancellation line.
  ASSERT_TRUE(service_->WaitForCalls(2, 5s, "SessionListening"));
  Finish(session);

  const auto entries = logger_->Entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].level, Runtime::LogLevel::Error);
  EXPECT_EQ(entries[0].message_template, "Session listening exception, message: {Message}");
  EXPECT_EQ(entries[0].message,
            "Session listening exception, message: An attempt was made to transition a task to a "
            "final state when it had already completed.");
  EXPECT_NE(entries[0].exception_message, "");
  EXPECT_EQ(entries[1].level, Runtime::LogLevel::Information);
  EXPECT_EQ(entries[1].message, "Attempt: 1");
  EXPECT_EQ(entries[2].message, "Rpc cancelled");
  EXPECT_EQ(session->WaitApprove().Token(), "first");
}

TEST_F(WebSetupSessionTest, StreamItemThatCannotBeDecodedIsACountedFailure) {
  using Fakes::StreamItem;
  // A cut varint inside session_closed, a length past the end, a cut key, field number 0; on
  // streams that stay open and on streams that end well.
  const std::string broken[] = {"\x0A\x01\x08", "\x12\x05\x0A", "\xFF", std::string(1, '\0')};
  // The approval behind the broken item must not be reached, or its token would win. The user name
  // read before the break is kept, and the approval on the fifth stream carries it.
  service_->ExpectSessionListening(Subscription::StayingOpen(
      {AuthorizedEvent("bob"), StreamItem::Raw(broken[0]), Approved("never read")}));
  service_->ExpectSessionListening(Subscription::EndingOk({StreamItem::Raw(broken[1])}));
  service_->ExpectSessionListening(Subscription::StayingOpen({StreamItem::Raw(broken[2])}));
  service_->ExpectSessionListening(Subscription::EndingOk({StreamItem::Raw(broken[3])}));
  service_->ExpectSessionListening(Subscription::StayingOpen({Approved()}));
  const auto session = Start();
  ASSERT_TRUE(logger_->WaitForMessage("Attempt: 4", 10s)) << testing::PrintToString(Messages());
  EXPECT_EQ(session->WaitApprove(), kApproved);
  // The calls that the failures left open are set aside, not ended: the close token ends them.
  EXPECT_TRUE(service_->WaitForOpenStreams(3, 5s));
  Finish(session);
  EXPECT_TRUE(service_->WaitForOpenStreams(0, 5s));

  const auto entries = logger_->Entries();
  // Two lines for each of the four failures, an error and an attempt, and then the cancellation: 4
  // * 2 + 1 = 9.
  ASSERT_EQ(entries.size(), 9u) << testing::PrintToString(Messages());
  for (std::size_t failure = 0; failure < 4; ++failure) {
    const auto& error = entries[2 * failure];
    EXPECT_EQ(error.level, Runtime::LogLevel::Error);
    EXPECT_EQ(error.message,
              "Session listening exception, message: Failed to parse a "
              "SessionEvent from a stream item of " +
                  std::to_string(broken[failure].size()) + " bytes.");
    EXPECT_EQ(error.exception_message, error.message.substr(error.message.find("Failed")));
    EXPECT_EQ(entries[2 * failure + 1].message, "Attempt: " + std::to_string(failure + 1));
  }
  EXPECT_EQ(entries[8].message, "Rpc cancelled");
}

// Eleven counted failures of different kinds, with streams that end well between them.
void ScriptElevenFailures(Fakes::FakeWebSetupService& service, int approve_after) {
  // An event with only the unknown field 4 parses well but has no known kind, so it fails in the
  // handling and not in the decoding.
  V1::SessionEvent unknown_kind;
  unknown_kind.GetReflection()->MutableUnknownFields(&unknown_kind)->AddVarint(4, 1);
  for (int failure = 1; failure <= 11; ++failure) {
    // With approve_after 6 the approval stream comes just before failure 7. With 11 the condition
    // would need failure 12, so no approval is sent.
    if (failure == approve_after + 1) {
      service.ExpectSessionListening(Subscription::EndingOk({AuthorizedEvent("bob"), Approved()}));
    }
    service.ExpectSessionListening(Subscription::EndingOk());
    if (failure % 3 == 0) {
      service.ExpectSessionListening(Subscription::StayingOpen({unknown_kind}));
    } else {
      service.ExpectSessionListening(Subscription::EndingWith(
          grpc::Status(grpc::StatusCode::INTERNAL, "failure " + std::to_string(failure))));
    }
  }
}

// Builds 22 lines, two for each failure. Failures 3, 6 and 9 are the unknown events and the others
// carry the gRPC status; ten retries are announced, and the eleventh failure ends with "No more
// tries." The streams that end well leave no line.
std::vector<std::string> ExpectedElevenFailureLog() {
  std::vector<std::string> expected;
  for (int failure = 1; failure <= 11; ++failure) {
    expected.push_back(
        "Session listening exception, message: " +
        (failure % 3 == 0 ? std::string("Specified argument was out of the range of valid values. "
                                        "(Parameter 'EventCase')")
                          : "Status(StatusCode=\"Internal\", Detail=\"failure " +
                                std::to_string(failure) + "\")"));
    expected.push_back(failure <= 10 ? "Attempt: " + std::to_string(failure) : "No more tries.");
  }
  return expected;
}

// The pending approval fails with the last error, not the first. Failure 11 is no multiple of
// three, so that error is an RpcException.
TEST_F(WebSetupSessionTest, EleventhFailureGivesUpAndFailsThePendingApproval) {
  ScriptElevenFailures(*service_, /*approve_after=*/11);
  const auto session = Start();
  try {
    session->WaitApprove();
    FAIL() << "no error";
  } catch (const RpcException& error) {
    EXPECT_EQ(error.Detail(), "failure 11");
  }
  ListeningOf(session).Wait();
  EXPECT_TRUE(session->InstallationClosed().IsCancellationRequested());
  EXPECT_EQ(Messages(), ExpectedElevenFailureLog());
}

// Neither the approval after failure 6 nor the streams that end well reset the count. Giving up
// closes the session without the minute's pause, although the user name is known, and the approval
// stays available.
TEST_F(WebSetupSessionTest, FailuresAreCountedAcrossTheApproval) {
  ScriptElevenFailures(*service_, /*approve_after=*/6);
  const auto session = Start();
  EXPECT_EQ(session->WaitApprove(), kApproved);
  ListeningOf(session).Wait();
  EXPECT_TRUE(session->InstallationClosed().IsCancellationRequested());
  EXPECT_EQ(Messages(), ExpectedElevenFailureLog());
  EXPECT_EQ(session->WaitApprove(), kApproved);
}

TEST_F(WebSetupSessionTest, TheNextSubscriptionAfterACountedFailureComesAfterThePause) {
  constexpr auto kPause = 300ms;
  struct Arrivals {
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> times;
  };
  // Shared with the fake's threads, which may outlive this test's locals.
  auto arrivals = std::make_shared<Arrivals>();
  service_->SetCallListener([arrivals](const Fakes::RecordedCall& call) {
    if (call.method != "SessionListening") return;
    std::lock_guard lock(arrivals->mutex);
    arrivals->times.push_back(std::chrono::steady_clock::now());
  });
  service_->ExpectSessionListening(Subscription::EndingWith(kInternal));
  service_->ExpectSessionListening(Subscription::EndingWith(kInternal));
  service_->ExpectSessionListening(Subscription::StayingOpen());
  const auto session = Start(kPause);
  ASSERT_TRUE(service_->WaitForCalls(3, 5s, "SessionListening"));
  Finish(session);

  std::lock_guard lock(arrivals->mutex);
  ASSERT_EQ(arrivals->times.size(), 3u);
  for (std::size_t i = 1; i < arrivals->times.size(); ++i) {
    EXPECT_GE(arrivals->times[i] - arrivals->times[i - 1], kPause) << "subscription " << i + 1;
  }
  EXPECT_THAT(Messages(),
              ElementsAre(testing::StartsWith("Session listening exception"), "Attempt: 1",
                          testing::StartsWith("Session listening exception"), "Attempt: 2",
                          "Rpc cancelled"));
}

TEST_F(WebSetupSessionTest, StreamsEndedByTheServiceAreSubscribedAgainWithoutPause) {
  // A pause of a minute after a counted failure: none may happen here.
  for (int i = 0; i < 5; ++i) service_->ExpectSessionListening(Subscription::EndingOk());
  for (int i = 0; i < 2; ++i) {
    service_->ExpectSessionListening(
        Subscription::EndingWith(grpc::Status(grpc::StatusCode::CANCELLED, "gone")));
  }
  service_->ExpectSessionListening(Subscription::StayingOpen());
  const auto session = Start(60s);
  ASSERT_TRUE(service_->WaitForCalls(8, 5s, "SessionListening"));
  // The eighth call comes after both cancelled streams were dealt with, so the log can be read
  // while the session is still running. A stream that the service cancels is logged but not
  // counted as an attempt.
  EXPECT_THAT(Messages(), ElementsAre("Rpc cancelled", "Rpc cancelled"));
  Finish(session);
  EXPECT_TRUE(session->InstallationClosed().IsCancellationRequested());
}

}  // namespace
