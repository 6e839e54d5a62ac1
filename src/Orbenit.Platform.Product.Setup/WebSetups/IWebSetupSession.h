#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Runtime/CancellationToken.h"
#include "WebSetups/InstallationData.h"

namespace Orbenit::Platform::Product::Setup::WebSetups {

// The installer's side of one installation session on the web setup service.
class IWebSetupSession {
 public:
  virtual ~IWebSetupSession() = default;

  virtual std::string SetupToken() const = 0;
  // The lowest installer version the service accepts, as sent (unparsed).
  virtual std::string MinQuillonVersion() const = 0;
  // Fires when the session is over: closed by the service, given up by the listening, disposed.
  virtual Runtime::CancellationToken InstallationClosed() const = 0;

  // Blocks until the approval is settled: yields the installation data; throws
  // Runtime::TaskCanceledError when the session closed first, or the listening's last error.
  virtual InstallationData WaitApprove() = 0;

  virtual void SetProgress(std::int32_t percent, const Runtime::CancellationToken& token) = 0;
  virtual void SetSilent(const std::string& login, const std::string& password,
                         const Runtime::CancellationToken& token) = 0;
  virtual void Log(const std::string& message, const Runtime::CancellationToken& token) = 0;
  // No text: success.
  virtual void Complete(const std::optional<std::string>& error_message,
                        const Runtime::CancellationToken& token) = 0;

  // Closes the session (once) and lets go of the listening; never waits for it.
  virtual void Dispose() = 0;
};

}  // namespace Orbenit::Platform::Product::Setup::WebSetups
