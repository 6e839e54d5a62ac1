#pragma once

#include <filesystem>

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
  // that cannot be checked at all counts as not signed.
  bool HasTrustedSignature(const std::filesystem::path& file) const;

 private:
  std::filesystem::path verifier_program_;
  std::filesystem::path trusted_roots_file_;
};

}  // namespace Runtime
