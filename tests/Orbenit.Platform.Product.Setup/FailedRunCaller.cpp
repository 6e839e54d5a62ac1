// Runs Program::Main in the folder given, with a stand-in installation that logs one entry and
// fails, so that the log file is written there; exits with the run's exit status, or 120 when
// the folder cannot be entered. The tests run it as a user other than root.
#include <unistd.h>

#include "Program.h"

int main(int argc, char** argv) {
  if (argc != 2 || ::chdir(argv[1]) != 0) return 120;
  return Orbenit::Platform::Product::Setup::Program::Main(
      {}, [](std::shared_ptr<const Orbenit::Platform::Product::Setup::Args::InstallArgs>,
             std::shared_ptr<Runtime::ILoggerFactory> logger_factory) {
        logger_factory->CreateLogger("Test")->LogInformation("failed run");
        return -1;
      });
}
