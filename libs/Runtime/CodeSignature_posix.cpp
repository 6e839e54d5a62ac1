#include <memory>
#include <string>

#include "Runtime/CodeSignature.h"
#include "Runtime/Process.h"

namespace Runtime {

// The verifier comes from its fixed place, never from PATH: its answer decides whether a
// downloaded program runs elevated.
CodeSignatureVerifier::CodeSignatureVerifier()
    : CodeSignatureVerifier("/usr/bin/osslsigncode", "/etc/ssl/certs/ca-certificates.crt") {}

CodeSignatureVerifier::CodeSignatureVerifier(std::filesystem::path verifier_program,
                                             std::filesystem::path trusted_roots_file)
    : verifier_program_(std::move(verifier_program)),
      trusted_roots_file_(std::move(trusted_roots_file)) {}

bool CodeSignatureVerifier::HasTrustedSignature(const std::filesystem::path& file) const {
  ProcessStartInfo start_info;
  start_info.file_name = verifier_program_.string();
  // One argument each, so that no file name is ever split or read by a shell.
  start_info.argument_list = {"verify", "-in", file.string(), "-CAfile",
                              trusted_roots_file_.string()};
  start_info.redirect_standard_output = true;
  start_info.redirect_standard_error = true;
  try {
    std::unique_ptr<Process> process = Process::Start(start_info);
    process->WaitForExit();
    // osslsigncode exits 0 only for a valid signature that chains to the given roots.
    return process->ExitCode() == 0;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace Runtime
