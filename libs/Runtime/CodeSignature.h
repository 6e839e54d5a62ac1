#pragma once

#include <filesystem>

namespace Runtime {

// The system's bundle of trusted root certificates.
std::filesystem::path SystemTrustedRootsFile();

// Whether the file carries a valid Authenticode signature whose certificate chains to one of the
// roots in `trusted_roots` (the system's own by default). A file that cannot be checked at all
// counts as not signed.
bool HasTrustedCodeSignature(const std::filesystem::path& file,
                             const std::filesystem::path& trusted_roots = SystemTrustedRootsFile());

}  // namespace Runtime
