// Starts a program as the installer starts one elevated and exits with its exit code, or 120
// when the start fails: the tests run it as a user other than root to take the path through
// pkexec. Arguments: the program, its argument text, the working folder.
#include <exception>
#include <iostream>
#include <memory>

#include "Runtime/Shell.h"

int main(int argc, char** argv) {
  if (argc != 4) return 120;
  try {
    std::unique_ptr<Runtime::Process> process = Runtime::StartElevated(argv[1], argv[2], argv[3]);
    process->WaitForExit();
    return process->ExitCode();
  } catch (const std::exception& error) {
    std::cerr << error.what() << '\n';
    return 120;
  }
}
