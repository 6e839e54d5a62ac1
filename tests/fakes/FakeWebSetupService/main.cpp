// FakeWebSetupService: a stand-in web setup service on 127.0.0.1 over TLS that approves every
// session by itself, for end-to-end runs of the installer and for trying it out by hand.
//
//   FakeWebSetupService --cert-folder DIR [--port N] [--calls-file FILE]
//                       [--user-name NAME] [--token TOKEN]
//                       [--fendrel-url URL] [--fendrel-version VERSION]
//                       [--fendrel-checksum CHECKSUM]
//                       [--sdk-url URL] [--sdk-min-version VERSION]
//                       [--min-setup-version VERSION] [--close-before-approve]
//
// --cert-folder  folder with "ca.pem", "server.pem" and "server.key"; made there when missing.
//                Point the installer at the CA with GRPC_DEFAULT_SSL_ROOTS_FILE_PATH=DIR/ca.pem.
// --port         port to listen on; 0 (the default) picks a free one.
// --calls-file   file that every received call is appended to, one JSON line each, as in
//                {"call":"SessionLog","request":{"setup_token":"setup-token-1",...}}.
//                The same lines go to standard output.
// The remaining options fill the CreateSession reply (--min-setup-version) and the approval
// that the first subscription of each session receives after an authorization of --user-name;
// --close-before-approve sends the session's close in place of the approval. Every other call
// is answered OK. Once the server listens, the first line on standard output is
//   Listening on https://127.0.0.1:<port>/
// The program runs until SIGINT or SIGTERM. Exit code 0, or 2 for a bad command line.

#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <string>

#include "FakeWebSetupService.h"
#include "TestCertificates.h"

namespace {

struct Options {
  std::string cert_folder;
  int port = 0;
  std::string calls_file;
  Fakes::AutoApproval approval;
};

[[noreturn]] void Usage(const std::string& problem) {
  std::cerr << "FakeWebSetupService: " << problem << "\n"
            << "usage: FakeWebSetupService --cert-folder DIR [--port N] [--calls-file FILE] "
               "[--user-name NAME] [--token TOKEN] [--fendrel-url URL] [--fendrel-version V] "
               "[--fendrel-checksum C] [--sdk-url URL] [--sdk-min-version V] "
               "[--min-setup-version V] [--close-before-approve]\n";
  std::exit(2);
}

Options Parse(int argc, char** argv) {
  Options options;
  Fakes::AutoApproval& approval = options.approval;
  const std::map<std::string, std::string*> texts = {
      {"--cert-folder", &options.cert_folder},
      {"--calls-file", &options.calls_file},
      {"--user-name", &approval.user_name},
      {"--token", &approval.token},
      {"--fendrel-url", &approval.fendrel_download_url},
      {"--fendrel-version", &approval.fendrel_version},
      {"--fendrel-checksum", &approval.fendrel_checksum},
      {"--sdk-url", &approval.sdk_download_url},
      {"--sdk-min-version", &approval.sdk_min_version},
      {"--min-setup-version", &approval.min_setup_version},
  };
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--close-before-approve") {
      approval.close_before_approve = true;
      continue;
    }
    if (i + 1 >= argc) Usage("missing value for " + option);
    const std::string value = argv[++i];
    if (option == "--port") {
      try {
        options.port = std::stoi(value);
      } catch (const std::exception&) {
        Usage("bad port " + value);
      }
    } else if (auto it = texts.find(option); it != texts.end()) {
      *it->second = value;
    } else {
      Usage("unknown option " + option);
    }
  }
  if (options.cert_folder.empty()) Usage("--cert-folder is required");
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = Parse(argc, argv);

  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);  // before gRPC starts its threads

  const auto certificates = Fakes::TestCertificates::LoadOrCreate(options.cert_folder);
  Fakes::FakeWebSetupService service(certificates, options.port);
  service.ApproveEverySession(options.approval);

  std::mutex output_mutex;
  std::ofstream calls_file;
  if (!options.calls_file.empty()) calls_file.open(options.calls_file, std::ios::app);
  service.SetCallListener([&](const Fakes::RecordedCall& call) {
    const std::string line = call.ToJson();
    std::lock_guard lock(output_mutex);
    std::cout << line << std::endl;
    if (calls_file.is_open()) calls_file << line << std::endl;
  });

  {
    std::lock_guard lock(output_mutex);
    std::cout << "Listening on " << service.Url() << std::endl;
  }
  int received = 0;
  sigwait(&stop_signals, &received);
  service.Shutdown();
  return 0;
}
