#pragma once

#include <stdexcept>
#include <string>

namespace Orbenit::Platform::Product::Setup {

// No PowerShell on the search path: the SDK installation then turns to the official installer.
class PowerShellExecutableNotFoundException : public std::runtime_error {
 public:
  PowerShellExecutableNotFoundException()
      : std::runtime_error("PowerShell executable not found in PATH.") {}
};

// Finds the PowerShell executable that runs the SDK install script.
class PowerShellLocator {
 public:
  // The path of "pwsh" anywhere on PATH, else of "powershell": the newer PowerShell wins over the
  // built-in one wherever it stands. Throws PowerShellExecutableNotFoundException.
  static std::string Resolve();

  // The first PATH entry that holds a file of that name, joined with the name; false and "" when
  // none does. Entries are trimmed and empty ones skipped; nothing else is done to them.
  static bool TryFindOnPath(const std::string& executable_name, std::string& path);
};

}  // namespace Orbenit::Platform::Product::Setup
