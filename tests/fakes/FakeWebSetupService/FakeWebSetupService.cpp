/*
 * Plays the web setup service for tests: a gRPC server over TLS on the local machine that answers
 * from a script. Tests queue outcomes and subscriptions, or switch on automatic approval, which
 * bypasses the queues. An incoming call takes its answer first, is then recorded and finally
 * answered, by Unary for single replies and by Stream for the event stream. The script, the
 * recorded calls and the count of open streams are shared between server threads and the test
 * under mutex_, and changed_ wakes those who wait on them. Problems reports where script and calls
 * did not match.
 */
#include "FakeWebSetupService.h"

#include <google/protobuf/empty.pb.h>
#include <google/protobuf/util/json_util.h>
#include <grpc/grpc.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/server_context.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/server_callback.h>

#include <set>
#include <stdexcept>
#include <thread>

namespace Fakes {

namespace {

using google::protobuf::Empty;
using google::protobuf::Message;

// Headers that gRPC itself sends with every call.
bool IsTransportHeader(const std::string& name) {
  static const std::set<std::string> kNames = {
      "user-agent",    "te",          "content-type", "grpc-accept-encoding", "accept-encoding",
      "grpc-encoding", "grpc-timeout"};
  // Names that start with a colon are HTTP/2 pseudo-headers such as ":authority". What is left
  // after this filter counts as a header the client added itself.
  return name.starts_with(':') || kNames.contains(name);
}

}  // namespace

StreamItem::StreamItem(const V1::SessionEvent& event) : bytes(event.SerializeAsString()) {}

// Takes the bytes without parsing them, so a test can send an event that the client cannot decode.
StreamItem StreamItem::Raw(std::string bytes) {
  StreamItem item;
  item.bytes = std::move(bytes);
  return item;
}

// The status in the result is only a filler: Stream goes by the end kind and looks at the status
// for End::Status alone.
Subscription Subscription::EndingOk(std::vector<StreamItem> items) {
  return {std::move(items), End::Ok, grpc::Status::OK};
}

// The items are sent first and the status ends the stream after them; with no items the client
// sees the failure at once.
Subscription Subscription::EndingWith(grpc::Status status, std::vector<StreamItem> items) {
  return {std::move(items), End::Status, std::move(status)};
}

// After the items the stream stays open until the client cancels it or Shutdown is called.
Subscription Subscription::StayingOpen(std::vector<StreamItem> items) {
  return {std::move(items), End::StayOpen, grpc::Status::OK};
}

V1::SessionEvent AuthorizedEvent(const std::string& user_name) {
  V1::SessionEvent event;
  event.mutable_session_authorized()->set_user_name(user_name);
  return event;
}

// Six strings stand in a row, so the compiler cannot notice two that are swapped; keep the order
// in step with NextSubscription, which passes them by position.
V1::SessionEvent ApprovedEvent(const std::string& token, const std::string& fendrel_download_url,
                               const std::string& fendrel_version,
                               const std::string& fendrel_checksum,
                               const std::string& sdk_download_url,
                               const std::string& sdk_min_version) {
  V1::SessionEvent event;
  V1::SessionApprovedEvent* approved = event.mutable_session_approved();
  approved->set_token(token);
  approved->set_fendrel_download_url(fendrel_download_url);
  approved->set_fendrel_version(fendrel_version);
  approved->set_fendrel_checksum(fendrel_checksum);
  approved->set_sdk_download_url(sdk_download_url);
  approved->set_sdk_min_version(sdk_min_version);
  return event;
}

V1::SessionEvent ClosedEvent() {
  V1::SessionEvent event;
  // Calling the accessor is what marks the event as closed, even though the message inside has no
  // field set. Without it the event would carry no kind at all.
  event.mutable_session_closed();
  return event;
}

std::string RecordedCall::ToJson() const {
  google::protobuf::util::JsonPrintOptions options;
  options.preserve_proto_field_names = true;
  // Fields at their default value are left out of protobuf's JSON unless asked for; printing them
  // lets a reader tell an empty string or a 0 that was sent.
  options.always_print_primitive_fields = true;
  options.always_print_enums_as_ints = false;
  std::string request_json;
  if (!google::protobuf::util::MessageToJsonString(*request, &request_json, options).ok()) {
    // A request that cannot be turned into JSON gives null, so the line as a whole stays valid
    // JSON.
    request_json = "null";
  }
  return "{\"call\":\"" + method + "\",\"request\":" + request_json + "}";
}

// One "SessionListening" call. Its script runs on a thread of its own, so that it may wait as a
// service would, and writes each item as the raw bytes it was given.
class FakeWebSetupService::StreamCall final : public grpc::ServerWriteReactor<grpc::ByteBuffer> {
 public:
  StreamCall(FakeWebSetupService& owner, grpc::CallbackServerContext* context,
             const grpc::ByteBuffer* request_bytes) {
    // Deserialize needs a buffer it may change, while the request is const, so it works on a copy.
    grpc::ByteBuffer bytes(*request_bytes);
    V1::SessionListeningRequest request;
    if (!grpc::SerializationTraits<V1::SessionListeningRequest>::Deserialize(&bytes, &request)
             .ok()) {
      // No script thread exists on this path, so OnDone finds nothing to join and just deletes the
      // object.
      Finish({grpc::StatusCode::INTERNAL, "request cannot be decoded"});
      return;
    }
    // The request is captured by value because the local one ends with the constructor, while the
    // thread goes on using it.
    script_ = std::thread([this, &owner, context, request] {
      // The last use of this object on the thread: OnDone may delete it from here on.
      Finish(owner.Stream(*context, request, *this));
    });
  }

  // Blocks until the item is written; false once the client has gone away.
  bool Write(const std::string& item) {
    grpc::Slice slice(item);
    {
      std::lock_guard lock(mutex_);
      // The buffer is a member because gRPC needs it until OnWriteDone. Waiting for that below
      // also keeps to a single write in flight, the most a stream allows.
      pending_ = grpc::ByteBuffer(&slice, 1);
      write_done_ = false;
    }
    // Started after the flag is cleared and the lock released: OnWriteDone may run before this
    // call returns, and it takes the same mutex and sets the flag.
    StartWrite(&pending_);
    std::unique_lock lock(mutex_);
    // Checking the flag covers both a completion that came before the wait and a wakeup without
    // cause.
    written_.wait(lock, [this] { return write_done_; });
    return write_ok_;
  }

  // Runs on a gRPC thread and hands the result to the script thread waiting in Write; ok is false
  // when the item could not be sent.
  void OnWriteDone(bool ok) override {
    {
      std::lock_guard lock(mutex_);
      write_ok_ = ok;
      write_done_ = true;
    }
    written_.notify_all();
  }

  void OnDone() override {
    // gRPC may run this inside the script's own Finish, on its thread.
    if (script_.joinable()) {
      // A thread cannot join itself, so it is detached in that case. One of the two has to happen,
      // because destroying a std::thread that is still joinable ends the process.
      if (script_.get_id() == std::this_thread::get_id()) {
        script_.detach();
      } else {
        script_.join();
      }
    }
    // SessionListening creates the object with new and nobody else owns it. gRPC calls OnDone
    // last, so nothing may touch the object after this.
    delete this;
  }

 private:
  // Guards the two write flags, which the script thread and the gRPC callback share.
  std::mutex mutex_;
  std::condition_variable written_;
  grpc::ByteBuffer pending_;
  bool write_done_ = false;
  bool write_ok_ = false;
  std::thread script_;
};

// CreateSession answers in raw bytes, so that a script may send a reply that does not decode.
class FakeWebSetupService::Service final
    : public V1::WebSetupServiceSessionApi::WithRawCallbackMethod_CreateSession<
          V1::WebSetupServiceSessionApi::WithRawCallbackMethod_SessionListening<
              V1::WebSetupServiceSessionApi::Service>> {
 public:
  explicit Service(FakeWebSetupService& owner) : owner_(owner) {}

  grpc::ServerUnaryReactor* CreateSession(grpc::CallbackServerContext* context,
                                          const grpc::ByteBuffer* request_bytes,
                                          grpc::ByteBuffer* reply) override {
    // The default reactor belongs to the context, so it is not deleted here, unlike the StreamCall
    // of a stream.
    grpc::ServerUnaryReactor* reactor = context->DefaultReactor();
    grpc::ByteBuffer bytes(*request_bytes);
    V1::CreateSessionRequest request;
    if (!grpc::SerializationTraits<V1::CreateSessionRequest>::Deserialize(&bytes, &request).ok()) {
      reactor->Finish({grpc::StatusCode::INTERNAL, "request cannot be decoded"});
      return reactor;
    }
    std::string reply_bytes;
    // Unary runs right here, including any delay set for the method, so the reactor is returned
    // only after the call has been finished.
    const grpc::Status status =
        owner_.Unary("CreateSession", *context, Copy(request), &reply_bytes);
    if (status.ok()) {
      // The reply is filled only for a success; a failed call carries its status alone.
      grpc::Slice slice(reply_bytes);
      *reply = grpc::ByteBuffer(&slice, 1);
    }
    reactor->Finish(status);
    return reactor;
  }
  grpc::ServerWriteReactor<grpc::ByteBuffer>* SessionListening(
      grpc::CallbackServerContext* context, const grpc::ByteBuffer* request) override {
    // The object frees itself in OnDone.
    return new StreamCall(owner_, context, request);
  }
  grpc::Status SessionProgress(grpc::ServerContext* context,
                               const V1::SessionProgressRequest* request, Empty*) override {
    // The reply is an Empty message with nothing to fill in, hence the null pointer for the reply
    // bytes; the same goes for the three calls below.
    return owner_.Unary("SessionProgress", *context, Copy(*request), nullptr);
  }
  grpc::Status SessionSilent(grpc::ServerContext* context, const V1::SessionSilentRequest* request,
                             Empty*) override {
    return owner_.Unary("SessionSilent", *context, Copy(*request), nullptr);
  }
  grpc::Status SessionLog(grpc::ServerContext* context, const V1::SessionLogRequest* request,
                          Empty*) override {
    return owner_.Unary("SessionLog", *context, Copy(*request), nullptr);
  }
  grpc::Status CompleteSession(grpc::ServerContext* context,
                               const V1::CompleteSessionRequest* request, Empty*) override {
    return owner_.Unary("CompleteSession", *context, Copy(*request), nullptr);
  }

 private:
  template <typename Request>
  static std::shared_ptr<const Message> Copy(const Request& request) {
    // gRPC's request lives only as long as the call, while a recorded call may be read long after.
    // The copy keeps the concrete type behind the Message pointer.
    return std::make_shared<Request>(request);
  }

  FakeWebSetupService& owner_;
};

// The service receives a reference to an object still under construction; it only stores it, and
// calls can arrive only once the server has started.
FakeWebSetupService::FakeWebSetupService(const TestCertificates& certificates, int port)
    : service_(std::make_unique<Service>(*this)) {
  grpc::SslServerCredentialsOptions options;
  options.pem_key_cert_pairs.push_back(
      {certificates.server_key_pem, certificates.server_certificate_pem});
  grpc::ServerBuilder builder;
  // gRPC would share a fixed port with another stand-in already on it, and the two would then
  // answer each other's clients; a taken port must fail instead.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  // With port 0 the system picks a free port, and port_ receives the real number once the server
  // is started. It stays 0 when the port could not be bound, which is checked below.
  builder.AddListeningPort("127.0.0.1:" + std::to_string(port), grpc::SslServerCredentials(options),
                           &port_);
  builder.RegisterService(service_.get());
  server_ = builder.BuildAndStart();
  if (!server_ || port_ == 0) {
    // A constructor that throws gets no destructor call, so Shutdown never meets a missing server.
    throw std::runtime_error("The fake web setup service could not listen on port " +
                             std::to_string(port));
  }
}

// A test may have called Shutdown already; the second call returns at once.
FakeWebSetupService::~FakeWebSetupService() { Shutdown(); }

std::string FakeWebSetupService::Url() const {
  return "https://127.0.0.1:" + std::to_string(port_) + "/";
}

// Outcomes are used in the order in which they were queued, one per call. The key must match the
// name that the Service passes to Unary.
void FakeWebSetupService::ExpectCreateSession(V1::CreateSessionResponse response) {
  std::lock_guard lock(mutex_);
  outcomes_["CreateSession"].push_back({grpc::Status::OK, std::move(response)});
}

// The response stays at its defaults, so an OK status given here would answer with an empty
// response.
void FakeWebSetupService::ExpectCreateSession(grpc::Status status) {
  std::lock_guard lock(mutex_);
  outcomes_["CreateSession"].push_back({std::move(status), {}});
}

void FakeWebSetupService::ExpectCreateSessionReplyBytes(std::string bytes) {
  std::lock_guard lock(mutex_);
  // Unary prefers these bytes to the response as soon as they are set, even when the string is
  // empty.
  outcomes_["CreateSession"].push_back({grpc::Status::OK, {}, std::move(bytes)});
}

void FakeWebSetupService::ExpectSessionListening(Subscription subscription) {
  std::lock_guard lock(mutex_);
  // Subscriptions have a queue of their own, since a stream needs items and a way to end and not
  // just one reply.
  subscriptions_.push_back(std::move(subscription));
}

void FakeWebSetupService::ExpectSessionProgress(grpc::Status status) {
  std::lock_guard lock(mutex_);
  outcomes_["SessionProgress"].push_back({std::move(status), {}});
}

void FakeWebSetupService::ExpectSessionSilent(grpc::Status status) {
  std::lock_guard lock(mutex_);
  outcomes_["SessionSilent"].push_back({std::move(status), {}});
}

void FakeWebSetupService::ExpectSessionLog(grpc::Status status) {
  std::lock_guard lock(mutex_);
  outcomes_["SessionLog"].push_back({std::move(status), {}});
}

void FakeWebSetupService::ExpectCompleteSession(grpc::Status status) {
  std::lock_guard lock(mutex_);
  outcomes_["CompleteSession"].push_back({std::move(status), {}});
}

// From now on the queues are not consulted, so entries still in them stay there and Problems
// reports them as never called.
void FakeWebSetupService::ApproveEverySession(AutoApproval approval) {
  std::lock_guard lock(mutex_);
  auto_approval_ = std::move(approval);
}

// Only Unary looks the delay up, so one set for "SessionListening" has no effect. It applies to
// calls that reach the lookup after this point.
void FakeWebSetupService::SetCallDelay(const std::string& method, std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  call_delays_[method] = delay;
}

// Replaces the listener before it; an empty function turns listening off.
void FakeWebSetupService::SetCallListener(std::function<void(const RecordedCall&)> listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

std::vector<RecordedCall> FakeWebSetupService::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<RecordedCall> FakeWebSetupService::Calls(const std::string& method) const {
  std::vector<RecordedCall> matching;
  // The other overload takes the lock itself, so this one must not hold it: a std::mutex cannot be
  // locked twice by a thread. It returns a copy, whose elements can be moved out freely.
  for (RecordedCall& call : Calls()) {
    if (call.method == method) matching.push_back(std::move(call));
  }
  return matching;
}

// Counts from the first recorded call on, not from the moment of waiting, so calls already made
// count too. An empty method counts all calls; the result is false when the time runs out first.
bool FakeWebSetupService::WaitForCalls(std::size_t count, std::chrono::milliseconds timeout,
                                       const std::string& method) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    std::size_t seen = 0;
    for (const RecordedCall& call : calls_) {
      if (method.empty() || call.method == method) ++seen;
    }
    return seen >= count;
  });
}

bool FakeWebSetupService::WaitForOpenStreams(std::size_t count,
                                             std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The count must match exactly, which lets a test wait for 0 after closing streams. Only streams
  // that have sent their items and reached HoldOpen are counted.
  return changed_.wait_for(lock, timeout, [&] { return open_streams_ == count; });
}

std::vector<std::string> FakeWebSetupService::Problems() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> problems = problems_;
  for (const auto& [method, outcomes] : outcomes_) {
    // NextOutcome leaves an empty queue behind for a method it was asked about, so empty ones are
    // skipped. Two unused entries give "SessionLog: 2 scripted attempt(s) never called".
    if (!outcomes.empty()) {
      problems.push_back(method + ": " + std::to_string(outcomes.size()) +
                         " scripted attempt(s) never called");
    }
  }
  if (!subscriptions_.empty()) {
    problems.push_back("SessionListening: " + std::to_string(subscriptions_.size()) +
                       " scripted subscription(s) never called");
  }
  return problems;
}

void FakeWebSetupService::Shutdown() {
  {
    std::lock_guard lock(mutex_);
    // Only the first caller goes on; a later one returns without waiting for the server to stop.
    if (shutting_down_) return;
    shutting_down_ = true;
  }
  // Wakes the streams in HoldOpen and WaitForSilentLogin, which then see the flag and end. Without
  // this step before the server's shutdown, open streams could use up the two seconds it grants
  // running calls before it cancels them.
  changed_.notify_all();
  server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
  server_->Wait();
}

void FakeWebSetupService::Record(const std::string& method, const grpc::ServerContextBase& context,
                                 std::shared_ptr<const Message> request) {
  RecordedCall call;
  call.method = method;
  call.request = std::move(request);
  // A client that set no deadline shows up as the largest time point.
  call.has_deadline = context.deadline() != std::chrono::system_clock::time_point::max();
  for (const auto& [name, value] : context.client_metadata()) {
    // The metadata strings do not end in a null character, so the length has to be passed along.
    // Only the names of headers are kept, not their values.
    std::string header(name.data(), name.size());
    if (!IsTransportHeader(header)) call.custom_headers.push_back(header);
  }
  std::function<void(const RecordedCall&)> listener;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    // The listener is copied under the lock and called after it is released, so it may itself call
    // Calls or queue more outcomes without a deadlock. It runs on the call's thread, so the answer
    // waits until it returns.
    listener = listener_;
  }
  changed_.notify_all();
  if (listener) listener(call);
}

std::optional<FakeWebSetupService::Outcome> FakeWebSetupService::NextOutcome(
    const std::string& method) {
  std::lock_guard lock(mutex_);
  // Under automatic approval each unary method succeeds, and only CreateSession gets a response
  // with contents.
  if (auto_approval_) {
    Outcome outcome;
    if (method == "CreateSession") {
      // The tokens run "setup-token-1", "setup-token-2" and so on. They must differ, because
      // NextSubscription counts subscriptions by token.
      outcome.response.set_setup_token("setup-token-" + std::to_string(++sessions_created_));
      outcome.response.set_min_setup_version(auto_approval_->min_setup_version);
    }
    return outcome;
  }
  auto& outcomes = outcomes_[method];
  if (outcomes.empty()) {
    // The surprise is noted for Problems, and the empty result makes Unary refuse the call.
    problems_.push_back("unexpected call " + method);
    return std::nullopt;
  }
  Outcome outcome = std::move(outcomes.front());
  outcomes.pop_front();
  return outcome;
}

std::optional<Subscription> FakeWebSetupService::NextSubscription(
    const V1::SessionListeningRequest& request) {
  std::lock_guard lock(mutex_);
  if (auto_approval_) {
    // The count is compared before it goes up, so the first subscription for a token sees 0 and
    // gets the events. A client that subscribes again with the same token gets an open stream
    // without events, not a second approval.
    if (subscriptions_per_token_[request.setup_token()]++ > 0) return Subscription::StayingOpen();
    const AutoApproval& approval = *auto_approval_;
    // The user is authorized first in both cases; then comes either the approval or the close.
    return Subscription::StayingOpen(
        {AuthorizedEvent(approval.user_name),
         approval.close_before_approve
             ? ClosedEvent()
             : ApprovedEvent(approval.token, approval.fendrel_download_url,
                             approval.fendrel_version, approval.fendrel_checksum,
                             approval.sdk_download_url, approval.sdk_min_version)});
  }
  if (subscriptions_.empty()) {
    problems_.push_back("unexpected call SessionListening");
    return std::nullopt;
  }
  Subscription subscription = std::move(subscriptions_.front());
  subscriptions_.pop_front();
  return subscription;
}

grpc::Status FakeWebSetupService::Unary(const std::string& method,
                                        const grpc::ServerContextBase& context,
                                        std::shared_ptr<const Message> request,
                                        std::string* reply_bytes) {
  // The script entry is taken before the call is recorded, so that a test that has seen the call
  // also sees its entry used.
  std::optional<Outcome> outcome = NextOutcome(method);
  Record(method, context, std::move(request));
  std::chrono::milliseconds delay{0};
  {
    std::lock_guard lock(mutex_);
    // The delay is read under the lock but slept without it, so other calls go on meanwhile.
    if (auto it = call_delays_.find(method); it != call_delays_.end()) delay = it->second;
  }
  std::this_thread::sleep_for(delay);
  // Refused only after the call has been recorded and delayed, so a test sees unexpected calls in
  // Calls too.
  if (!outcome) return {grpc::StatusCode::FAILED_PRECONDITION, "unexpected call " + method};
  if (reply_bytes != nullptr && outcome->status.ok()) {
    *reply_bytes =
        outcome->reply_bytes ? *outcome->reply_bytes : outcome->response.SerializeAsString();
  }
  return outcome->status;
}

grpc::Status FakeWebSetupService::Stream(const grpc::ServerContextBase& context,
                                         const V1::SessionListeningRequest& request,
                                         StreamCall& call) {
  // Taken before the recording for the same reason as in Unary.
  std::optional<Subscription> subscription = NextSubscription(request);
  Record("SessionListening", context, std::make_shared<V1::SessionListeningRequest>(request));
  if (!subscription) {
    return {grpc::StatusCode::FAILED_PRECONDITION, "unexpected call SessionListening"};
  }
  // Waits before the first item, so the authorized event is held back as well as the close.
  if (ClosesOnItsOwn()) WaitForSilentLogin(request.setup_token());
  for (const StreamItem& item : subscription->items) {
    // Once the client is gone the remaining items are dropped.
    if (!call.Write(item.bytes)) return {grpc::StatusCode::CANCELLED, "client went away"};
  }
  switch (subscription->end) {
    case Subscription::End::Ok:
      return grpc::Status::OK;
    case Subscription::End::Status:
      return subscription->status;
    case Subscription::End::StayOpen:
      break;
  }
  HoldOpen(context);
  return {grpc::StatusCode::CANCELLED, "stream ended"};
}

bool FakeWebSetupService::ClosesOnItsOwn() const {
  // The lock ends with this function, which leaves it free for WaitForSilentLogin to take.
  std::lock_guard lock(mutex_);
  return auto_approval_ && auto_approval_->close_before_approve;
}

// A service closes a session when the user turned it down, which comes after a silent login
// (if there is one): closing before it would cancel the login call in flight. Without a login
// within a short while the session is closed anyway.
void FakeWebSetupService::WaitForSilentLogin(const std::string& setup_token) {
  std::unique_lock lock(mutex_);
  // Record notifies after each call, so the search runs again whenever one arrives. The outcome of
  // the wait is ignored: login, shutdown and the end of the time all let the stream go on.
  changed_.wait_for(lock, std::chrono::seconds(2), [&] {
    if (shutting_down_) return true;
    for (const RecordedCall& call : calls_) {
      // The method is compared first, so only requests recorded for SessionSilent are read as that
      // type. The token keeps a login of another session from ending the wait.
      if (call.method == "SessionSilent" &&
          call.As<V1::SessionSilentRequest>().setup_token() == setup_token) {
        return true;
      }
    }
    return false;
  });
}

void FakeWebSetupService::HoldOpen(const grpc::ServerContextBase& context) {
  std::unique_lock lock(mutex_);
  // Counted and announced under the lock, for WaitForOpenStreams.
  ++open_streams_;
  changed_.notify_all();
  while (!shutting_down_ && !context.IsCancelled()) {
    // A client that cancels does not signal changed_, so the condition is looked at again every 10
    // milliseconds at the latest. The lock is released during the wait, so other calls can
    // proceed.
    changed_.wait_for(lock, std::chrono::milliseconds(10));
  }
  --open_streams_;
  changed_.notify_all();
}

}  // namespace Fakes
