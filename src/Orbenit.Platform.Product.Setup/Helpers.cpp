/*
 * Hands the address to the runtime's opener; its exceptions reach the caller.
 */
#include "Helpers.h"

#include "Runtime/Shell.h"

namespace Orbenit::Platform::Product::Setup {

void Helpers::StartBrowser(const std::string& url) { Runtime::OpenUrl(url); }

}  // namespace Orbenit::Platform::Product::Setup
