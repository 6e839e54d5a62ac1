#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Runtime/BackgroundTask.h"
#include "Runtime/CancellationToken.h"
#include "Runtime/Completion.h"
#include "Runtime/Logging.h"
#include "WebSetups/IWebSetupSession.h"
#include "WebSetups/InstallationData.h"
#include "WebSetups/WebSetupServiceSessionApiClient.h"

namespace Orbenit::Platform::Product::Setup::WebSetups {

// One installation session on the web setup service. A listening loop on a thread of its own
// keeps a "SessionListening" stream open, completes the approval when the service approves, and
// closes the session when the service closes it or when listening fails for the eleventh time.
// The loop holds the session's state, so the state outlives Dispose until the loop has ended;
// nothing ever waits for the loop.
class WebSetupSession : public IWebSetupSession {
 public:
  // The loop's fixed waits. Nothing shortens them, not even the close of the session.
  struct Pauses {
    // After a failed listening attempt, before the next subscription.
    std::chrono::milliseconds after_failure;
    // After the service closed an approved session with a known user, before the close: an
    // installation that has begun goes on meanwhile.
    std::chrono::milliseconds before_close_after_approval;

    static Pauses Default() { return {std::chrono::seconds(10), std::chrono::minutes(30)}; }
  };

  WebSetupSession(std::string setup_token, std::string min_quillon_version,
                  std::shared_ptr<WebSetupServiceSessionApiClient> client,
                  std::shared_ptr<Runtime::ILogger> logger, Pauses pauses = Pauses::Default());
  WebSetupSession(const WebSetupSession&) = delete;
  WebSetupSession& operator=(const WebSetupSession&) = delete;
  // Disposes the session.
  ~WebSetupSession() override;

  // Starts the listening loop; called once, by the factory, right after construction.
  void StartListening();
  // The running listening loop, for a caller that must know when it has ended; std::nullopt
  // before StartListening and after Dispose.
  std::optional<Runtime::BackgroundTask> ListeningTask() const { return listening_task_; }

  std::string SetupToken() const override;
  std::string MinQuillonVersion() const override;
  Runtime::CancellationToken InstallationClosed() const override;

  InstallationData WaitApprove() override;

  void SetProgress(std::int32_t percent, const Runtime::CancellationToken& token) override;
  void SetSilent(const std::string& login, const std::string& password,
                 const Runtime::CancellationToken& token) override;
  void Log(const std::string& message, const Runtime::CancellationToken& token) override;
  void Complete(const std::optional<std::string>& error_message,
                const Runtime::CancellationToken& token) override;

  // Requests the close (at most once) and returns once every close callback has run, so a pending
  // approval has ended cancelled; lets go of the listening loop without waiting for it.
  void Dispose() override;

 private:
  struct State;
  class ListeningLoop;

  std::shared_ptr<State> state_;
  std::optional<Runtime::BackgroundTask> listening_task_;
};

}  // namespace Orbenit::Platform::Product::Setup::WebSetups
