#pragma once

#include <chrono>
#include <filesystem>

#include "Runtime/CancellationToken.h"

namespace Runtime {

// Checks the Authenticode signature of a program of the platform the installer was designed for
// (the official SDK installer) with osslsigncode.
class CodeSignatureVerifier {
 public:
  // osslsigncode from its system place, against the system's trusted root certificates.
  CodeSignatureVerifier();
  CodeSignatureVerifier(std::filesystem::path verifier_program,
                        std::filesystem::path trusted_roots_file);

  // Whether the file carries a valid signature that chains to one of the trusted roots. A file
  // that cannot be checked at all counts as not signed, and so does a check that the token stops
  // or that outlasts the time limit: the verifier is then killed with everything it started.
  bool HasTrustedSignature(const std::filesystem::path& file, const CancellationToken& token) const;

  // How long one check may take (60 s). osslsigncode fetches the revocation lists that a
  // certificate names with no time limit of its own, so a server that never answers would hold
  // the check for good.
  void SetTimeLimit(std::chrono::milliseconds time_limit) { time_limit_ = time_limit; }

 private:
  std::filesystem::path verifier_program_;
  std::filesystem::path trusted_roots_file_;
  std::chrono::milliseconds time_limit_ = std::chrono::seconds(60);
};

}  // namespace Runtime
