#include <chrono>
#include <memory>
#include <string>

#include "Runtime/CodeSignature.h"
#include "Runtime/Process.h"

namespace Runtime {
namespace {

// How soon a fired token or a passed time limit is noticed.
constexpr std::chrono::milliseconds kPollInterval{50};

}  // namespace

// The verifier comes from its fixed place, never from PATH: its answer decides whether a
// downloaded program runs elevated.
CodeSignatureVerifier::CodeSignatureVerifier()
    : CodeSignatureVerifier("/usr/bin/osslsigncode", "/etc/ssl/certs/ca-certificates.crt") {}

CodeSignatureVerifier::CodeSignatureVerifier(std::filesystem::path verifier_program,
                                             std::filesystem::path trusted_roots_file)
    : verifier_program_(std::move(verifier_program)),
      trusted_roots_file_(std::move(trusted_roots_file)) {}

bool CodeSignatureVerifier::HasTrustedSignature(const std::filesystem::path& file,
                                                const CancellationToken& token) const {
  ProcessStartInfo start_info;
  start_info.file_name = verifier_program_.string();
  // One argument each, so that no file name is ever split or read by a shell.
  start_info.argument_list = {"verify", "-in", file.string(), "-CAfile",
                              trusted_roots_file_.string()};
  // Its report is not read: only the exit code counts, and a process it left behind may hold
  // these pipes open long after it has ended.
  start_info.redirect_standard_output = true;
  start_info.redirect_standard_error = true;
  try {
    std::unique_ptr<Process> process = Process::Start(start_info);
    const auto deadline = std::chrono::steady_clock::now() + time_limit_;
    while (!process->WaitForExit(kPollInterval)) {
      if (token.IsCancellationRequested() || std::chrono::steady_clock::now() >= deadline) {
        process->Kill(true);
        return false;
      }
    }
    // osslsigncode exits 0 only for a valid signature that chains to the given roots.
    return process->ExitCode() == 0;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace Runtime
