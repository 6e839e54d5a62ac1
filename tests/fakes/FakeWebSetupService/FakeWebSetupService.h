#pragma once

#include <grpcpp/server.h>
#include <grpcpp/server_context.h>
#include <grpcpp/support/status.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "TestCertificates.h"
#include "WebSetupServiceSession.grpc.pb.h"

namespace Fakes {

namespace V1 = ::Orbenit::Platform::WebSetupService::V1;

// One item of a "SessionListening" stream as it travels: the bytes of an event, or any bytes at
// all, for a service that sends what no decoder accepts.
struct StreamItem {
  // Implicit, so that a script lists events and raw items side by side.
  StreamItem(const V1::SessionEvent& event);  // NOLINT(google-explicit-constructor)
  static StreamItem Raw(std::string bytes);

  std::string bytes;

 private:
  StreamItem() = default;
};

// What one "SessionListening" call of the fake sends: its items, then how the stream ends.
struct Subscription {
  enum class End { Ok, Status, StayOpen };

  std::vector<StreamItem> items;
  End end = End::StayOpen;
  grpc::Status status;  // for End::Status

  static Subscription EndingOk(std::vector<StreamItem> items = {});
  static Subscription EndingWith(grpc::Status status, std::vector<StreamItem> items = {});
  static Subscription StayingOpen(std::vector<StreamItem> items = {});
};

// Events as the service sends them.
V1::SessionEvent AuthorizedEvent(const std::string& user_name);
V1::SessionEvent ApprovedEvent(const std::string& token, const std::string& fendrel_download_url,
                               const std::string& fendrel_version,
                               const std::string& fendrel_checksum,
                               const std::string& sdk_download_url,
                               const std::string& sdk_min_version);
V1::SessionEvent ClosedEvent();

// One call that reached the fake, with its decoded request.
struct RecordedCall {
  std::string method;  // "CreateSession", "SessionListening", ...
  std::shared_ptr<const google::protobuf::Message> request;
  bool has_deadline = false;
  // Request headers beyond the ones gRPC itself sends.
  std::vector<std::string> custom_headers;

  template <typename Request>
  const Request& As() const {
    return dynamic_cast<const Request&>(*request);
  }
  // {"call":"SessionLog","request":{"setup_token":"...","level":"LOG_LEVEL_INFO","message":"..."}}
  std::string ToJson() const;
};

// The installation data the fake hands out when it approves sessions on its own.
struct AutoApproval {
  std::string user_name = "user";
  std::string token = "approval-token";
  std::string fendrel_download_url;
  std::string fendrel_version;
  std::string fendrel_checksum;
  std::string sdk_download_url;
  std::string sdk_min_version;
  std::string min_setup_version;
  // Sends SessionClosed in place of the approval.
  bool close_before_approve = false;
};

// A stand-in for the web setup service: a real gRPC server over TLS on 127.0.0.1.
//
// Scripted use (tests): every call takes the next entry scripted for its method, one entry per
// attempt, so "UNAVAILABLE twice, then a reply" is three entries. A call with no entry left is
// answered FAILED_PRECONDITION and reported by Problems(), as is any entry no call used.
// Automatic use (the standalone program): ApproveEverySession answers every call by itself.
class FakeWebSetupService {
 public:
  // Port 0 picks a free port.
  explicit FakeWebSetupService(const TestCertificates& certificates, int port = 0);
  FakeWebSetupService(const FakeWebSetupService&) = delete;
  FakeWebSetupService& operator=(const FakeWebSetupService&) = delete;
  ~FakeWebSetupService();

  int Port() const { return port_; }
  // "https://127.0.0.1:<port>/", the form of the installer's web setup address.
  std::string Url() const;

  void ExpectCreateSession(V1::CreateSessionResponse response);
  void ExpectCreateSession(grpc::Status status);
  // Answers with status OK and these bytes as the reply, whatever they decode to.
  void ExpectCreateSessionReplyBytes(std::string bytes);
  void ExpectSessionListening(Subscription subscription);
  // The four calls whose reply is empty; OK unless a status is given.
  void ExpectSessionProgress(grpc::Status status = grpc::Status::OK);
  void ExpectSessionSilent(grpc::Status status = grpc::Status::OK);
  void ExpectSessionLog(grpc::Status status = grpc::Status::OK);
  void ExpectCompleteSession(grpc::Status status = grpc::Status::OK);

  // From now on every call is answered without a script: a new setup token per session, the
  // approval (or the close) on the first subscription of each session, which then stays open.
  void ApproveEverySession(AutoApproval approval);

  // Answers every later call of the method only after the delay, as a distant or busy service
  // does; the call is still recorded when it arrives.
  void SetCallDelay(const std::string& method, std::chrono::milliseconds delay);

  // Called for every call as it arrives, on a thread of the server.
  void SetCallListener(std::function<void(const RecordedCall&)> listener);

  std::vector<RecordedCall> Calls() const;
  std::vector<RecordedCall> Calls(const std::string& method) const;
  // Waits until at least `count` calls of the method (all methods when empty) have arrived.
  bool WaitForCalls(std::size_t count, std::chrono::milliseconds timeout,
                    const std::string& method = "") const;

  // Waits until exactly `count` "SessionListening" calls are held open, their items sent.
  bool WaitForOpenStreams(std::size_t count, std::chrono::milliseconds timeout) const;

  // Unexpected calls, and scripted entries that no call used.
  std::vector<std::string> Problems() const;

  // Ends every open stream and stops the server; the destructor does it too.
  void Shutdown();

 private:
  class Service;
  class StreamCall;
  struct Outcome {
    grpc::Status status;
    V1::CreateSessionResponse response;
    // Sent in place of the response when present.
    std::optional<std::string> reply_bytes = std::nullopt;
  };

  void Record(const std::string& method, const grpc::ServerContextBase& context,
              std::shared_ptr<const google::protobuf::Message> request);
  std::optional<Outcome> NextOutcome(const std::string& method);
  std::optional<Subscription> NextSubscription(const V1::SessionListeningRequest& request);
  // Fills the reply bytes of a call whose reply is not empty.
  grpc::Status Unary(const std::string& method, const grpc::ServerContextBase& context,
                     std::shared_ptr<const google::protobuf::Message> request,
                     std::string* reply_bytes);
  grpc::Status Stream(const grpc::ServerContextBase& context,
                      const V1::SessionListeningRequest& request, StreamCall& call);
  // Holds an open stream until the client cancels it or the fake shuts down.
  bool ClosesOnItsOwn() const;
  void WaitForSilentLogin(const std::string& setup_token);
  void HoldOpen(const grpc::ServerContextBase& context);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, std::deque<Outcome>> outcomes_;
  std::map<std::string, std::chrono::milliseconds> call_delays_;
  std::deque<Subscription> subscriptions_;
  std::optional<AutoApproval> auto_approval_;
  std::map<std::string, int> subscriptions_per_token_;
  int sessions_created_ = 0;
  std::size_t open_streams_ = 0;
  std::function<void(const RecordedCall&)> listener_;
  std::vector<RecordedCall> calls_;
  std::vector<std::string> problems_;
  bool shutting_down_ = false;

  std::unique_ptr<Service> service_;
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
};

}  // namespace Fakes
