/*
 * Runs one setup session: a background thread reads the service's events while the caller's thread
 * waits for the approval and sends reports. Both sides share a State object through shared_ptr, so
 * the loop can outlive the session object. Events turn into an InstallationData that completes the
 * approval, and a close event or too many failures cancels the close source. That cancellation
 * ends a pending approval, stops the loop and is what holders of InstallationClosed see. The calls
 * that report to the service carry the setup token and do not touch the loop.
 */
#include "WebSetups/WebSetupSession.h"

#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "Runtime/Errors.h"
#include "Runtime/Text.h"
#include "WebSetups/RpcException.h"

namespace Orbenit::Platform::Product::Setup::WebSetups {

namespace {

// The eleventh counted failure ends the listening.
constexpr std::int32_t kMaxFailures = 10;

}  // namespace

struct WebSetupSession::State {
  State(std::string token, std::string min_version,
        std::shared_ptr<WebSetupServiceSessionApiClient> session_client,
        std::shared_ptr<Runtime::ILogger> session_logger, Pauses session_pauses)
      : setup_token(std::move(token)),
        min_quillon_version(std::move(min_version)),
        client(std::move(session_client)),
        logger(std::move(session_logger)),
        pauses(session_pauses),
        close_registration(close_source.Token().Register(
            [pending = approval]() mutable { pending.TrySetCanceled(); })) {}

  // Requests the close once and returns when every close callback has run, also when the close
  // was requested on another thread a moment before and its callbacks are still running there.
  void RequestClose() {
    // std::call_once makes a second caller wait until the first Cancel has returned, which a plain
    // flag would not do. A close callback must therefore not request the close itself, as it would
    // wait for its own end.
    std::call_once(close_once, [this] { close_source.Cancel(); });
  }

  // Members are built in declaration order, so this and close_source have to stay above
  // close_registration, whose callback holds a copy of the approval.
  Runtime::Completion<InstallationData> approval;
  const std::string setup_token;
  const std::string min_quillon_version;
  const std::shared_ptr<WebSetupServiceSessionApiClient> client;
  const std::shared_ptr<Runtime::ILogger> logger;
  const Pauses pauses;
  Runtime::CancellationTokenSource close_source;
  std::once_flag close_once;
  // Never removed: it lives as long as the close source.
  Runtime::CancellationRegistration close_registration;
};

// The loop's own variables live here, touched by the listening thread alone.
class WebSetupSession::ListeningLoop {
 public:
  explicit ListeningLoop(std::shared_ptr<State> state)
      : state_(std::move(state)), close_token_(state_->close_source.Token()) {}

  void Run() {
    // A stream that ends without an error is opened again at once: it is not counted as a failure
    // and there is no pause.
    while (!close_token_.IsCancellationRequested()) {
      try {
        if (Attempt() == End::kSessionClosed) return;
      } catch (const Runtime::TaskCanceledError&) {
        // A cancelled wait ends the approval but is not counted; the loop condition then decides
        // whether to subscribe again.
        state_->approval.TrySetCanceled();
      } catch (const RpcException& error) {
        // A call the close token ended is no failure, so this status is neither counted nor
        // followed by a pause.
        if (error.StatusCode() == grpc::StatusCode::CANCELLED) {
          state_->logger->LogInformation("Rpc cancelled");
        } else if (CountFailure(std::current_exception())) {
          return;
        }
      } catch (...) {
        if (CountFailure(std::current_exception())) return;
      }
    }
  }

 private:
  enum class End { kStreamEnded, kSessionClosed };

  End Attempt() {
    V1::SessionListeningRequest request;
    request.set_setup_token(state_->setup_token);
    std::unique_ptr<SessionEventReader> reader =
        state_->client->SessionListening(request, close_token_);
    try {
      // Reads one event at a time until the stream ends or Handle reports the close; an exception
      // from Handle takes the same path as one from Read.
      while (std::optional<V1::SessionEvent> event = reader->Read(close_token_)) {
        if (Handle(*event)) return End::kSessionClosed;
      }
      return End::kStreamEnded;
    } catch (...) {
      // A call that is still open is left to the service or the close token to end; it is
      // never read again.
      if (!reader->IsFinished()) abandoned_calls_.push_back(std::move(reader));
      throw;
    }
  }

  // True when the service closed the session.
  bool Handle(const V1::SessionEvent& event) {
    switch (event.Event_case()) {
      case V1::SessionEvent::kSessionAuthorized:
        // The approval event is not asked for a user name, so the name is kept here for the
        // approval that follows. It survives a new subscription because it belongs to the loop and
        // not to the attempt.
        user_name_ = event.session_authorized().user_name();
        return false;
      case V1::SessionEvent::kSessionApproved: {
        approved_event_ = event.session_approved();
        const V1::SessionApprovedEvent& approved = *approved_event_;
        state_->approval.SetResult(
            InstallationData(user_name_, approved.token(), approved.fendrel_download_url(),
                             approved.fendrel_version(), approved.fendrel_checksum(),
                             approved.sdk_download_url(), approved.sdk_min_version()));
        return false;
      }
      case V1::SessionEvent::kSessionClosed:
        // Both an approval and a known user are needed for the wait; otherwise the session closes
        // at once. Either may have come from an earlier stream.
        if (approved_event_ && !Runtime::IsNullOrWhiteSpace(user_name_)) {
          std::this_thread::sleep_for(state_->pauses.before_close_after_approval);
        }
        state_->RequestClose();
        return true;
      case V1::SessionEvent::EVENT_NOT_SET:
        break;
    }
    // An event with no content, or of a kind not handled above, leaves through Attempt and is
    // counted as a failure by Run.
    throw std::out_of_range(
        "Specified argument was out of the range of valid values. (Parameter 'EventCase')");
  }

  // True when the listening must end.
  bool CountFailure(const std::exception_ptr& error) {
    // The count is never set back, so it covers the whole session, however many events arrive
    // between two failures.
    ++failure_count_;
    state_->logger->LogError(error, "Session listening exception, message: {Message}",
                             {Runtime::ExceptionMessage(error)});
    // The tenth failure still gives 10 > 10, so it pauses and tries again; the eleventh gives 11 >
    // 10 and ends the loop. With the default pauses that makes ten waits of 10 seconds.
    if (failure_count_ > kMaxFailures) {
      // This has to come before RequestClose, whose callback cancels a pending approval: the
      // waiting caller would otherwise get a cancellation instead of the error.
      state_->approval.TrySetException(error);
      state_->logger->LogError("No more tries.");
      state_->RequestClose();
      return true;
    }
    state_->logger->LogInformation("Attempt: {Attempt}", {failure_count_});
    std::this_thread::sleep_for(state_->pauses.after_failure);
    return false;
  }

  const std::shared_ptr<State> state_;
  const Runtime::CancellationToken close_token_;
  std::int32_t failure_count_ = 0;
  std::string user_name_;
  std::optional<V1::SessionApprovedEvent> approved_event_;
  std::vector<std::unique_ptr<SessionEventReader>> abandoned_calls_;
};

WebSetupSession::WebSetupSession(std::string setup_token, std::string min_quillon_version,
                                 std::shared_ptr<WebSetupServiceSessionApiClient> client,
                                 std::shared_ptr<Runtime::ILogger> logger, Pauses pauses)
    : state_(std::make_shared<State>(std::move(setup_token), std::move(min_quillon_version),
                                     std::move(client), std::move(logger), pauses)) {}

WebSetupSession::~WebSetupSession() { Dispose(); }

void WebSetupSession::StartListening() {
  // The task captures the state and not this, so the session object may be destroyed while the
  // loop still runs.
  listening_task_ = Runtime::BackgroundTask::Run([state = state_] { ListeningLoop(state).Run(); });
}

std::string WebSetupSession::SetupToken() const { return state_->setup_token; }

std::string WebSetupSession::MinQuillonVersion() const { return state_->min_quillon_version; }

Runtime::CancellationToken WebSetupSession::InstallationClosed() const {
  return state_->close_source.Token();
}

// Waits for whichever outcome the loop or the close sets first: the installation data, a
// cancellation or the error of the last failed attempt.
InstallationData WebSetupSession::WaitApprove() { return state_->approval.Get(); }

void WebSetupSession::SetProgress(std::int32_t percent, const Runtime::CancellationToken& token) {
  V1::SessionProgressRequest request;
  request.set_setup_token(state_->setup_token);
  request.set_progress(static_cast<std::uint32_t>(percent));
  state_->client->SessionProgress(request, token);
}

void WebSetupSession::SetSilent(const std::string& login, const std::string& password,
                                const Runtime::CancellationToken& token) {
  V1::SessionSilentRequest request;
  request.set_setup_token(state_->setup_token);
  request.set_login(login);
  request.set_password(password);
  state_->client->SessionSilent(request, token);
}

void WebSetupSession::Log(const std::string& message, const Runtime::CancellationToken& token) {
  V1::SessionLogRequest request;
  request.set_setup_token(state_->setup_token);
  request.set_message(message);
  state_->client->SessionLog(request, token);
}

void WebSetupSession::Complete(const std::optional<std::string>& error_message,
                               const Runtime::CancellationToken& token) {
  V1::CompleteSessionRequest request;
  request.set_setup_token(state_->setup_token);
  // No error and an empty error text are sent alike, as an empty message.
  request.set_error_message(error_message.value_or(""));
  state_->client->CompleteSession(request, token);
}

void WebSetupSession::Dispose() {
  // A second request does nothing.
  state_->RequestClose();
  listening_task_.reset();
}

}  // namespace Orbenit::Platform::Product::Setup::WebSetups
