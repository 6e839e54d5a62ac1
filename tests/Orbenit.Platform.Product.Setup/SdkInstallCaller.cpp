// Runs the SDK task as the installer does and writes the messages it logged, each followed by a
// NUL byte, into a file; the error that ended the task, if any, follows them as one more entry.
// Exits 0 when the task ended normally, 1 when it failed, 120 on a wrong call. The tests run it
// as a user other than root, to take the route through pkexec. Arguments: the minimum version,
// the official installer's address, the file for the messages.
#include <exception>
#include <fstream>
#include <memory>
#include <string>

#include "RecordingLogger.h"
#include "Runtime/CancellationToken.h"
#include "Runtime/HttpClient.h"
#include "ToolInstaller.h"

int main(int argc, char** argv) {
  if (argc != 4) return 120;
  auto loggers = std::make_shared<TestSupport::RecordingLoggerFactory>();
  Orbenit::Platform::Product::Setup::ToolInstaller installer(
      std::make_shared<Runtime::HttpClientFactory>(loggers),
      loggers->CreateLogger("ToolInstaller"));
  std::string error;
  try {
    installer.InstallSdkIfNeeded(argv[1], argv[2], Runtime::CancellationToken::None()).Wait();
  } catch (const std::exception& failure) {
    error = failure.what();
  }
  std::ofstream messages(argv[3], std::ios::binary);
  for (const std::string& message : loggers->Messages()) messages << message << '\0';
  if (!error.empty()) messages << error << '\0';
  return error.empty() ? 0 : 1;
}
