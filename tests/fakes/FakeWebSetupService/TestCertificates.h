#pragma once

#include <filesystem>
#include <string>

namespace Fakes {

// A certificate authority and a server certificate signed by it, for TLS on loopback: the
// server certificate names IP 127.0.0.1 and DNS localhost. Made fresh (P-256 keys, valid for two
// days) so that no key ever lives in the source tree.
struct TestCertificates {
  std::string ca_pem;
  std::string server_certificate_pem;
  std::string server_key_pem;

  static TestCertificates Create();

  // Reads "ca.pem", "server.pem" and "server.key" from the folder, creating and writing them
  // first when any of them is missing.
  static TestCertificates LoadOrCreate(const std::filesystem::path& folder);
};

}  // namespace Fakes
