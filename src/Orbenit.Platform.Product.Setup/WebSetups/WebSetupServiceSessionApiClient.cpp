#include "WebSetups/WebSetupServiceSessionApiClient.h"

#include <google/protobuf/empty.pb.h>

#include "WebSetups/RpcException.h"

namespace Orbenit::Platform::Product::Setup::WebSetups {

namespace {

// gRPC's own wording for a call that its client cancelled.
constexpr const char* kCancelledDetail = "Cancelled";

template <typename Request, typename Reply, typename Method>
Reply UnaryCall(Method method, const Request& request, const Runtime::CancellationToken& token) {
  if (token.IsCancellationRequested()) throw RpcException(grpc::CANCELLED, kCancelledDetail);
  grpc::ClientContext context;
  Reply reply;
  grpc::Status status;
  {
    const auto registration = token.Register([&context] { context.TryCancel(); });
    status = method(&context, request, &reply);
  }
  if (!status.ok()) throw RpcException(status);
  return reply;
}

}  // namespace

SessionEventReader::SessionEventReader(std::unique_ptr<grpc::ClientContext> context,
                                       const Runtime::CancellationToken& call_token,
                                       std::unique_ptr<grpc::ClientReader<V1::SessionEvent>> reader)
    : context_(std::move(context)), reader_(std::move(reader)) {
  grpc::ClientContext* context_pointer = context_.get();
  call_registration_ = call_token.Register([context_pointer] { context_pointer->TryCancel(); });
}

SessionEventReader::~SessionEventReader() {
  call_registration_.Dispose();
  if (IsFinished()) return;
  context_->TryCancel();
  V1::SessionEvent ignored;
  while (reader_->Read(&ignored)) {
  }
  reader_->Finish();
}

std::optional<V1::SessionEvent> SessionEventReader::Read(const Runtime::CancellationToken& token) {
  if (status_) return Finish();
  if (token.IsCancellationRequested()) ThrowCancelled();
  V1::SessionEvent event;
  bool has_event = false;
  {
    grpc::ClientContext* context_pointer = context_.get();
    const auto registration = token.Register([context_pointer] { context_pointer->TryCancel(); });
    has_event = reader_->Read(&event);
  }
  if (has_event) return event;
  status_ = reader_->Finish();
  return Finish();
}

void SessionEventReader::ThrowCancelled() {
  context_->TryCancel();
  throw RpcException(grpc::CANCELLED, kCancelledDetail);
}

std::optional<V1::SessionEvent> SessionEventReader::Finish() {
  if (!status_->ok()) throw RpcException(*status_);
  return std::nullopt;
}

WebSetupServiceSessionApiClient::WebSetupServiceSessionApiClient(
    std::shared_ptr<grpc::Channel> channel)
    : stub_(V1::WebSetupServiceSessionApi::NewStub(std::move(channel))) {}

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
  auto context = std::make_unique<grpc::ClientContext>();
  if (token.IsCancellationRequested()) context->TryCancel();
  auto reader = stub_->SessionListening(context.get(), request);
  return std::make_unique<SessionEventReader>(std::move(context), token, std::move(reader));
}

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
