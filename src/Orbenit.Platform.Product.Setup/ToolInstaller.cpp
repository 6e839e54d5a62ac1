/*
 * Stores the shared HTTP client factory and the logger that the installer's Fendrel and SDK work
 * use later.
 */
#include "ToolInstaller.h"

namespace Orbenit::Platform::Product::Setup {

ToolInstaller::ToolInstaller(std::shared_ptr<Runtime::HttpClientFactory> http_client_factory,
                             std::shared_ptr<Runtime::ILogger> logger)
    : http_client_factory_(std::move(http_client_factory)), logger_(std::move(logger)) {}

}  // namespace Orbenit::Platform::Product::Setup
