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

// The path of a call on the wire: the service's full name and the call's name.
std::string MethodPath(const char* call) {
  return std::string("/") + V1::WebSetupServiceSessionApi::service_full_name() + "/" + call;
}

// Parses the bytes in the buffers in which they arrived; bytes that are not a message of the
// expected type fail the call, as the service sent something that this protocol does not know.
void Decode(grpc::ByteBuffer& bytes, google::protobuf::Message& message, const std::string& what) {
  const std::size_t size = bytes.Length();
  grpc::ProtoBufferReader reader(&bytes);
  if (!reader.status().ok() || !message.ParseFromZeroCopyStream(&reader)) {
    throw std::runtime_error("Failed to parse a " + message.GetDescriptor()->name() + " from " +
                             what + " of " + std::to_string(size) + " bytes.");
  }
}

// A queue may go away only once it is shut down and every event has been taken from it.
void ShutDownAndDrain(grpc::CompletionQueue& queue) {
  queue.Shutdown();
  void* tag = nullptr;
  bool ok = false;
  while (queue.Next(&tag, &ok)) {
  }
}

// One unary call on a queue of its own, blocking until the call ends.
void UnaryCall(SessionApiStub& stub, const char* call, const google::protobuf::Message& request,
               google::protobuf::Message& reply, const Runtime::CancellationToken& token) {
  if (token.IsCancellationRequested()) throw RpcException(grpc::CANCELLED, kCancelledDetail);
  // Declared before the call that completes into it, so that it goes away last.
  grpc::CompletionQueue queue;
  grpc::ClientContext context;
  grpc::ByteBuffer reply_bytes;
  grpc::Status status;
  {
    const auto registration = token.Register([&context] { context.TryCancel(); });
    const auto reader = stub.PrepareUnaryCall(&context, MethodPath(call), request, &queue);
    reader->StartCall();
    reader->Finish(&reply_bytes, &status, &status);
    void* tag = nullptr;
    bool ok = false;
    queue.Next(&tag, &ok);
  }
  ShutDownAndDrain(queue);
  if (!status.ok()) throw RpcException(status);
  // gRPC's own words for a call that the service ended well without a reply.
  if (!reply_bytes.Valid()) {
    throw RpcException(grpc::UNIMPLEMENTED, "No message returned for unary request");
  }
  Decode(reply_bytes, reply, "a reply");
}

}  // namespace

SessionEventReader::SessionEventReader(SessionApiStub& stub,
                                       const V1::SessionListeningRequest& request,
                                       const Runtime::CancellationToken& call_token)
    : context_(std::make_unique<grpc::ClientContext>()) {
  grpc::ClientContext* context_pointer = context_.get();
  call_registration_ = call_token.Register([context_pointer] { context_pointer->TryCancel(); });
  stream_ = stub.PrepareCall(context_.get(), MethodPath("SessionListening"), &queue_);
  // A call that fails to start shows it at the first read, which then meets the call's end.
  stream_->StartCall(this);
  Await();
  stream_->WriteLast(request, grpc::WriteOptions(), this);
  Await();
}

SessionEventReader::~SessionEventReader() {
  call_registration_.Dispose();
  if (!IsFinished()) {
    context_->TryCancel();
    FinishCall();
  }
  ShutDownAndDrain(queue_);
}

std::optional<V1::SessionEvent> SessionEventReader::Read(const Runtime::CancellationToken& token) {
  if (status_) return Finish();
  if (token.IsCancellationRequested()) ThrowCancelled();
  grpc::ByteBuffer item;
  bool has_item = false;
  {
    grpc::ClientContext* context_pointer = context_.get();
    const auto registration = token.Register([context_pointer] { context_pointer->TryCancel(); });
    stream_->Read(&item, this);
    has_item = Await();
  }
  if (!has_item) {
    FinishCall();
    return Finish();
  }
  V1::SessionEvent event;
  Decode(item, event, "a stream item");
  return event;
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

WebSetupServiceSessionApiClient::WebSetupServiceSessionApiClient(
    std::shared_ptr<grpc::Channel> channel)
    : stub_(std::make_unique<SessionApiStub>(std::move(channel))) {}

V1::CreateSessionResponse WebSetupServiceSessionApiClient::CreateSession(
    const V1::CreateSessionRequest& request, const Runtime::CancellationToken& token) {
  V1::CreateSessionResponse reply;
  UnaryCall(*stub_, "CreateSession", request, reply, token);
  return reply;
}

std::unique_ptr<SessionEventReader> WebSetupServiceSessionApiClient::SessionListening(
    const V1::SessionListeningRequest& request, const Runtime::CancellationToken& token) {
  return std::make_unique<SessionEventReader>(*stub_, request, token);
}

// The replies of the four calls below are decoded and dropped.

void WebSetupServiceSessionApiClient::SessionProgress(const V1::SessionProgressRequest& request,
                                                      const Runtime::CancellationToken& token) {
  google::protobuf::Empty reply;
  UnaryCall(*stub_, "SessionProgress", request, reply, token);
}

void WebSetupServiceSessionApiClient::SessionSilent(const V1::SessionSilentRequest& request,
                                                    const Runtime::CancellationToken& token) {
  google::protobuf::Empty reply;
  UnaryCall(*stub_, "SessionSilent", request, reply, token);
}

void WebSetupServiceSessionApiClient::SessionLog(const V1::SessionLogRequest& request,
                                                 const Runtime::CancellationToken& token) {
  google::protobuf::Empty reply;
  UnaryCall(*stub_, "SessionLog", request, reply, token);
}

void WebSetupServiceSessionApiClient::CompleteSession(const V1::CompleteSessionRequest& request,
                                                      const Runtime::CancellationToken& token) {
  google::protobuf::Empty reply;
  UnaryCall(*stub_, "CompleteSession", request, reply, token);
}

}  // namespace Orbenit::Platform::Product::Setup::WebSetups
