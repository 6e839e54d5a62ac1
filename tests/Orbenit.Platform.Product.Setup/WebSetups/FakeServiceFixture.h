#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "FakeWebSetupService.h"
#include "TestCertificates.h"
#include "TestFolder.h"
#include "WebSetups/WebSetupChannel.h"
#include "WebSetups/WebSetupServiceSessionApiClient.h"

namespace TestSupport {

// The certificates of every stand-in service of this test program, trusted through
// GRPC_DEFAULT_SSL_ROOTS_FILE_PATH. gRPC reads its trusted roots once per process, when the first
// channel needs them, so all tests of one process share one authority: made at the first use,
// before any channel, and kept until the process ends.
inline const Fakes::TestCertificates& ProcessCertificates() {
  static const Fakes::TestCertificates* const certificates = [] {
    static const TestFolder folder;
    const auto* made = new Fakes::TestCertificates(Fakes::TestCertificates::Create());
    WriteFile(folder / "ca.pem", made->ca_pem);
    setenv("GRPC_DEFAULT_SSL_ROOTS_FILE_PATH", (folder / "ca.pem").c_str(), 1);
    return made;
  }();
  return *certificates;
}

// A fake web setup service over TLS with the process's certificates, and a client of ours on the
// installer's channel to it. The fake's script must be used up, and no unexpected call made, by
// the end of each test.
class FakeServiceFixture : public testing::Test {
 protected:
  void SetUp() override {
    service_ = std::make_unique<Fakes::FakeWebSetupService>(ProcessCertificates());
    client_ = std::make_shared<
        Orbenit::Platform::Product::Setup::WebSetups::WebSetupServiceSessionApiClient>(
        Orbenit::Platform::Product::Setup::WebSetups::WebSetupChannel::Create(service_->Url()));
  }

  void TearDown() override {
    EXPECT_THAT(service_->Problems(), testing::IsEmpty());
    service_->Shutdown();
  }

  std::unique_ptr<Fakes::FakeWebSetupService> service_;
  std::shared_ptr<Orbenit::Platform::Product::Setup::WebSetups::WebSetupServiceSessionApiClient>
      client_;
};

}  // namespace TestSupport
