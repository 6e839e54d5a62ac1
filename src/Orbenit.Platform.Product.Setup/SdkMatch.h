#pragma once

#include "Runtime/Version.h"

namespace Orbenit::Platform::Product::Setup {

// Whether an installed SDK satisfies the minimum version that the approval names: the same major
// version, and not older. A newer major version never counts, because the product is built
// against one major version of the SDK.
inline bool SdkMatches(const Runtime::Version& min_version, const Runtime::Version& installed) {
  return installed.Major() == min_version.Major() && installed >= min_version;
}

}  // namespace Orbenit::Platform::Product::Setup
