#pragma once

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/support/async_stream.h>
#include <grpcpp/support/byte_buffer.h>

#include <memory>
#include <optional>

#include "Runtime/CancellationToken.h"
#include "WebSetupServiceSession.grpc.pb.h"

namespace Orbenit::Platform::Product::Setup::WebSetups {

namespace V1 = ::Orbenit::Platform::WebSetupService::V1;

// The stub of every call, which receives its replies as raw bytes and leaves their decoding to
// this client: gRPC's own reader of a typed stream takes an item that does not decode for the end
// of the stream, and its typed unary call reports such a reply as no reply at all.
using SessionApiStub = grpc::TemplatedGenericStub<google::protobuf::Message, grpc::ByteBuffer>;

// The response stream of one "SessionListening" call.
class SessionEventReader {
 public:
  // Starts the call; the call token ends it.
  SessionEventReader(SessionApiStub& stub, const V1::SessionListeningRequest& request,
                     const Runtime::CancellationToken& call_token);
  SessionEventReader(const SessionEventReader&) = delete;
  SessionEventReader& operator=(const SessionEventReader&) = delete;
  // A call that has not ended is cancelled here, so its resources are reclaimed.
  ~SessionEventReader();

  // Blocks for the next event; std::nullopt once the service ended the call with OK. A call that
  // ended with another status, or whose call or read token fired (also before this read),
  // throws RpcException. An item that does not decode as a SessionEvent throws
  // std::runtime_error and leaves the call as it is.
  std::optional<V1::SessionEvent> Read(const Runtime::CancellationToken& token);

  // Whether the call has ended, so that nothing more is to be read.
  bool IsFinished() const { return status_.has_value(); }

 private:
  [[noreturn]] void ThrowCancelled();
  // Waits for the one operation of the call that is under way; its outcome.
  bool Await();
  void FinishCall();
  std::optional<V1::SessionEvent> Finish();

  // Declared before the call that completes into it, so that it goes away last.
  grpc::CompletionQueue queue_;
  std::unique_ptr<grpc::ClientContext> context_;
  std::unique_ptr<grpc::ClientAsyncReaderWriter<google::protobuf::Message, grpc::ByteBuffer>>
      stream_;
  grpc::Status finish_status_;
  std::optional<grpc::Status> status_;
  // Declared last: unregistered first, before the context it cancels goes away.
  Runtime::CancellationRegistration call_registration_;
};

// The client of the web setup service: the six calls of WebSetupServiceSessionApi, each blocking
// until the reply arrives. No headers, no deadline; the only way to end a call early is its
// token, after which it fails with RpcException(CANCELLED). Any status other than OK (after the
// channel's retries) throws RpcException; a reply that does not decode as the call's reply type
// throws std::runtime_error. Safe for concurrent calls.
class WebSetupServiceSessionApiClient {
 public:
  explicit WebSetupServiceSessionApiClient(std::shared_ptr<grpc::Channel> channel);

  V1::CreateSessionResponse CreateSession(const V1::CreateSessionRequest& request,
                                          const Runtime::CancellationToken& token);
  // Starts the call; the token ends the call, and each read takes a token of its own too.
  std::unique_ptr<SessionEventReader> SessionListening(const V1::SessionListeningRequest& request,
                                                       const Runtime::CancellationToken& token);
  void SessionProgress(const V1::SessionProgressRequest& request,
                       const Runtime::CancellationToken& token);
  void SessionSilent(const V1::SessionSilentRequest& request,
                     const Runtime::CancellationToken& token);
  void SessionLog(const V1::SessionLogRequest& request, const Runtime::CancellationToken& token);
  void CompleteSession(const V1::CompleteSessionRequest& request,
                       const Runtime::CancellationToken& token);

 private:
  std::unique_ptr<SessionApiStub> stub_;
};

}  // namespace Orbenit::Platform::Product::Setup::WebSetups
