/*
 * Hands every new logger the same log buffer and parsed arguments by shared ownership, so entries
 * of all categories meet in one buffer and a logger may outlive the factory.
 */
#include "Logger/SetupLoggerFactory.h"

#include "Logger/SetupLogger.h"

namespace Orbenit::Platform::Product::Setup::Logger {

SetupLoggerFactory::SetupLoggerFactory(std::shared_ptr<LogBuffer> writer,
                                       std::shared_ptr<const Args::InstallArgs> install_args)
    : writer_(std::move(writer)), install_args_(std::move(install_args)) {}

std::shared_ptr<Runtime::ILogger> SetupLoggerFactory::CreateLogger(
    const std::string& category_name) {
  return std::make_shared<SetupLogger>(category_name, install_args_, writer_);
}

}  // namespace Orbenit::Platform::Product::Setup::Logger
