#pragma once

namespace Orbenit::Platform::Installer::Base {

// Stops the running product programs of the user's root folder before their files are replaced.
class ProcessExtensions {
 public:
  // Terminates, with its whole process tree, every process whose name begins with "Orben" and
  // whose executable lies below the root folder. Fails only when the processes cannot be listed;
  // a process that cannot be examined or terminated is passed over.
  static void KillRunningProcess();
};

}  // namespace Orbenit::Platform::Installer::Base
