/*
 * Carries the session calls over gRPC in two ways. The unary calls share one helper that blocks on
 * the typed stub and turns a failed status into RpcException. The event stream runs on gRPC's
 * asynchronous interface with a private completion queue, and each operation is awaited before the
 * next starts, which makes it blocking for the caller. In both, a token ends a call by cancelling
 * its client context.
 */
#include "WebSetups/WebSetupServiceSessionApiClient.h"

#include <google/protobuf/empty.pb.h>
#include <grpcpp/support/proto_buffer_reader.h>

#include <stdexcept>
#include <string>

#include "WebSetups/RpcException.h"

namespace Orbenit::Platform::Product::Setup::WebSetups {

namespace {

// gRPC's own wording for a call that its client cancelled.
constexpr const char* kCancelledDetail = "Cancelled";

// The path of the streaming call on the wire, as the typed stub has it.
const std::string& SessionListeningMethod() {
  // Allocated once and never freed, so the path stays valid even for a call made during exit.
  static const auto* const kMethod = new std::string(
      std::string("/") + V1::WebSetupServiceSessionApi::service_full_name() + "/SessionListening");
  return *kMethod;
}

// Parses the item in the buffers in which it arrived; an item that is not a SessionEvent fails
// the read, as the service sent something that this protocol does not know.
V1::SessionEvent Decode(grpc::ByteBuffer& item) {
  // Measured before parsing, so that the error can name the size.
  const std::size_t size = item.Length();
  V1::SessionEvent event;
  grpc::ProtoBufferReader reader(&item);
  if (!reader.status().ok() || !event.ParseFromZeroCopyStream(&reader)) {
    throw std::runtime_error("Failed to parse a SessionEvent from a stream item of " +
                             std::to_string(size) + " bytes.");
  }
  return event;
}

template <typename Request, typename Reply, typename Method>
Reply UnaryCall(Method method, const Request& request, const Runtime::CancellationToken& token) {
  // With a token that has already fired, nothing is sent to the service.
  if (token.IsCancellationRequested()) throw RpcException(grpc::CANCELLED, kCancelledDetail);
  grpc::ClientContext context;
  Reply reply;
  grpc::Status status;
  {
    // The callback points to the local context, so the registration lives only as long as the call
    // and is gone before the context is.
    const auto registration = token.Register([&context] { context.TryCancel(); });
    status = method(&context, request, &reply);
  }
  if (!status.ok()) throw RpcException(status);
  return reply;
}

}  // namespace

// Returns only after the call was started and its request written, so it blocks for both steps.
// The stub is needed just for preparing the call.
SessionEventReader::SessionEventReader(SessionListeningStub& stub,
                                       const V1::SessionListeningRequest& request,
                                       const Runtime::CancellationToken& call_token)
    : context_(std::make_unique<grpc::ClientContext>()) {
  grpc::ClientContext* context_pointer = context_.get();
  call_registration_ = call_token.Register([context_pointer] { context_pointer->TryCancel(); });
  stream_ = stub.PrepareCall(context_.get(), SessionListeningMethod(), &queue_);
  // A call that fails to start shows it at the first read, which then meets the call's end.
  stream_->StartCall(this);
  Await();
  // Sends the one request and closes the sending side with it; from here on the call only
  // receives.
  stream_->WriteLast(request, grpc::WriteOptions(), this);
  Await();
}

// The order matters: the token is detached first, then a call still open is cancelled and its
// final status collected, and only then is the queue shut down, since no operation may be started
// on it afterwards.
SessionEventReader::~SessionEventReader() {
  call_registration_.Dispose();
  if (!IsFinished()) {
    context_->TryCancel();
    FinishCall();
  }
  queue_.Shutdown();
  void* tag = nullptr;
  bool ok = false;
  // Next returns false once the queue is shut down and empty; gRPC requires this draining before a
  // queue is destroyed.
  while (queue_.Next(&tag, &ok)) {
  }
}

std::optional<V1::SessionEvent> SessionEventReader::Read(const Runtime::CancellationToken& token) {
  // Once the call has ended, each further read repeats its outcome: nullopt after OK, otherwise
  // the same exception.
  if (status_) return Finish();
  if (token.IsCancellationRequested()) ThrowCancelled();
  grpc::ByteBuffer item;
  bool has_item = false;
  {
    grpc::ClientContext* context_pointer = context_.get();
    // The read token cancels the whole call, not just this read. An item that arrived before the
    // cancellation took effect is still returned, and the end shows at the next read.
    const auto registration = token.Register([context_pointer] { context_pointer->TryCancel(); });
    stream_->Read(&item, this);
    has_item = Await();
  }
  // No item means that the stream is over, for whatever reason; only the final status tells a
  // normal end from a failure.
  if (!has_item) {
    FinishCall();
    return Finish();
  }
  return Decode(item);
}

// Leaves status_ unset, so IsFinished stays false and the final status is collected by a later
// read or the destructor.
void SessionEventReader::ThrowCancelled() {
  context_->TryCancel();
  throw RpcException(grpc::CANCELLED, kCancelledDetail);
}

// With a single operation under way, the next completion must be its own, so the tag needs no
// check. Two overlapping operations would break this.
bool SessionEventReader::Await() {
  void* tag = nullptr;
  bool ok = false;
  // The queue is shut down only by the destructor, after the last operation.
  queue_.Next(&tag, &ok);
  return ok;
}

// gRPC fills finish_status_ while the operation runs; status_ is set only after the wait, so it
// never shows a call as ended too early.
void SessionEventReader::FinishCall() {
  stream_->Finish(&finish_status_, this);
  Await();
  status_ = finish_status_;
}

std::optional<V1::SessionEvent> SessionEventReader::Finish() {
  if (!status_->ok()) throw RpcException(*status_);
  return std::nullopt;
}

// The channel is copied into the first stub and moved into the second; this relies on stub_ being
// declared before listening_stub_.
WebSetupServiceSessionApiClient::WebSetupServiceSessionApiClient(
    std::shared_ptr<grpc::Channel> channel)
    : stub_(V1::WebSetupServiceSessionApi::NewStub(channel)),
      listening_stub_(std::make_unique<SessionListeningStub>(std::move(channel))) {}

V1::CreateSessionResponse WebSetupServiceSessionApiClient::CreateSession(
    const V1::CreateSessionRequest& request, const Runtime::CancellationToken& token) {
  return UnaryCall<V1::CreateSessionRequest, V1::CreateSessionResponse>(
      [this](auto* context, const auto& r, auto* reply) {
        return stub_->CreateSession(context, r, reply);
      },
      request, token);
}

std::unique_ptr<SessionEventReader> WebSetupServiceSessionApiClient::SessionListening(
    const V1::SessionListeningRequest& request, const Runtime::CancellationToken& token) {
  return std::make_unique<SessionEventReader>(*listening_stub_, request, token);
}

// The reply is an empty message and is dropped; returning without an exception is the
// acknowledgement. The other calls with an Empty reply work alike.
void WebSetupServiceSessionApiClient::SessionProgress(const V1::SessionProgressRequest& request,
                                                      const Runtime::CancellationToken& token) {
  UnaryCall<V1::SessionProgressRequest, google::protobuf::Empty>(
      [this](auto* context, const auto& r, auto* reply) {
        return stub_->SessionProgress(context, r, reply);
      },
      request, token);
}

void WebSetupServiceSessionApiClient::SessionSilent(const V1::SessionSilentRequest& request,
                                                    const Runtime::CancellationToken& token) {
  UnaryCall<V1::SessionSilentRequest, google::protobuf::Empty>(
      [this](auto* context, const auto& r, auto* reply) {
        return stub_->SessionSilent(context, r, reply);
      },
      request, token);
}

void WebSetupServiceSessionApiClient::SessionLog(const V1::SessionLogRequest& request,
                                                 const Runtime::CancellationToken& token) {
  UnaryCall<V1::SessionLogRequest, google::protobuf::Empty>(
      [this](auto* context, const auto& r, auto* reply) {
        return stub_->SessionLog(context, r, reply);
      },
      request, token);
}

void WebSetupServiceSessionApiClient::CompleteSession(const V1::CompleteSessionRequest& request,
                                                      const Runtime::CancellationToken& token) {
  UnaryCall<V1::CompleteSessionRequest, google::protobuf::Empty>(
      [this](auto* context, const auto& r, auto* reply) {
        return stub_->CompleteSession(context, r, reply);
      },
      request, token);
}

}  // namespace Orbenit::Platform::Product::Setup::WebSetups
