#pragma once

#include <string>

namespace Orbenit::Platform::Product::Setup {

// Small routines of the workflow that reach the desktop.
class Helpers {
 public:
  // Opens the address with the shell's default handler (the browser, for a web address); does
  // not wait for the browser. Throws when no handler can be started or the opener reports
  // that it could not open the address.
  static void StartBrowser(const std::string& url);
};

}  // namespace Orbenit::Platform::Product::Setup
