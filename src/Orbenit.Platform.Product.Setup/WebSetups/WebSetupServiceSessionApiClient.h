#pragma once

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/support/sync_stream.h>

#include <memory>
#include <optional>

#include "Runtime/CancellationToken.h"
#include "WebSetupServiceSession.grpc.pb.h"

namespace Orbenit::Platform::Product::Setup::WebSetups {

namespace V1 = ::Orbenit::Platform::WebSetupService::V1;

// The response stream of one "SessionListening" call.
class SessionEventReader {
 public:
  SessionEventReader(std::unique_ptr<grpc::ClientContext> context,
                     const Runtime::CancellationToken& call_token,
                     std::unique_ptr<grpc::ClientReader<V1::SessionEvent>> reader);
  SessionEventReader(const SessionEventReader&) = delete;
  SessionEventReader& operator=(const SessionEventReader&) = delete;
  // A call that has not ended is cancelled here, so its resources are reclaimed.
  ~SessionEventReader();

  // Blocks for the next event; std::nullopt once the service ended the call with OK. A call that
  // ended with another status, or whose call or read token fired (also before this read),
  // throws RpcException.
  std::optional<V1::SessionEvent> Read(const Runtime::CancellationToken& token);

  // Whether the call has ended, so that nothing more is to be read.
  bool IsFinished() const { return status_.has_value(); }

 private:
  [[noreturn]] void ThrowCancelled();
  std::optional<V1::SessionEvent> Finish();

  std::unique_ptr<grpc::ClientContext> context_;
  std::unique_ptr<grpc::ClientReader<V1::SessionEvent>> reader_;
  std::optional<grpc::Status> status_;
  // Declared last: unregistered first, before the context it cancels goes away.
  Runtime::CancellationRegistration call_registration_;
};

// The client of the web setup service: the six calls of WebSetupServiceSessionApi, each blocking
// until the reply arrives. No headers, no deadline; the only way to end a call early is its
// token, after which it fails with RpcException(CANCELLED). Any status other than OK (after the
// channel's retries) throws RpcException. Safe for concurrent calls.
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
  std::unique_ptr<V1::WebSetupServiceSessionApi::Stub> stub_;
};

}  // namespace Orbenit::Platform::Product::Setup::WebSetups
