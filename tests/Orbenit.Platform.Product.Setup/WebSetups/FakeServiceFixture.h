#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "FakeWebSetupService.h"
#include "TestCertificates.h"
#include "TestFolder.h"
#include "WebSetups/WebSetupChannel.h"
#include "WebSetups/WebSetupServiceSessionApiClient.h"

namespace TestSupport {

// A fake web setup service over TLS, trusted through GRPC_DEFAULT_SSL_ROOTS_FILE_PATH, and a
// client of ours on the installer's channel to it. The fake's script must be used up, and no
// unexpected call made, by the end of each test.
class FakeServiceFixture : public testing::Test {
 protected:
  void SetUp() override {
    certificates_ = Fakes::TestCertificates::Create();
    WriteFile(folder_ / "ca.pem", certificates_.ca_pem);
    environment_.Set("GRPC_DEFAULT_SSL_ROOTS_FILE_PATH", (folder_ / "ca.pem").string());
    service_ = std::make_unique<Fakes::FakeWebSetupService>(certificates_);
    client_ = std::make_shared<
        Orbenit::Platform::Product::Setup::WebSetups::WebSetupServiceSessionApiClient>(
        Orbenit::Platform::Product::Setup::WebSetups::WebSetupChannel::Create(service_->Url()));
  }

  void TearDown() override {
    EXPECT_THAT(service_->Problems(), testing::IsEmpty());
    service_->Shutdown();
  }

  TestFolder folder_;
  ScopedEnvironment environment_;
  Fakes::TestCertificates certificates_;
  std::unique_ptr<Fakes::FakeWebSetupService> service_;
  std::shared_ptr<Orbenit::Platform::Product::Setup::WebSetups::WebSetupServiceSessionApiClient>
      client_;
};

}  // namespace TestSupport
