#include <cstdlib>
#include <string>
#include <vector>

#include "Program.h"

// The process entry: hands the arguments to Program::Main and ends the process with its code.
// std::_Exit runs no static destructors, so background threads still inside a library (the
// session's listening) cannot crash the exit, and nothing waits for them.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int exit_code = Orbenit::Platform::Product::Setup::Program::Main(args);
  std::_Exit(exit_code);
}
