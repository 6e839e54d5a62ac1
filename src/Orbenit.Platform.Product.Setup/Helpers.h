#pragma once

#include <string>

namespace Orbenit::Platform::Product::Setup {

// Small routines of the workflow that reach the desktop.
class Helpers {
 public:
  // Opens the address with the shell's default handler (the browser, for a web address) without
  // waiting for it. Throws when no handler can be started.
  static void StartBrowser(const std::string& url);
};

}  // namespace Orbenit::Platform::Product::Setup
