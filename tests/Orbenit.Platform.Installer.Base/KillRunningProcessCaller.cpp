#include <exception>

#include "Orbenit.Platform.Installer.Base/ProcessExtensions.h"

int main() {
  try {
    Orbenit::Platform::Installer::Base::ProcessExtensions::KillRunningProcess();
    return 0;
  } catch (const std::exception&) {
    return 1;
  }
}
