/*
 * Finds the resource, makes two nested private folders and writes the bytes into the inner one;
 * the file is left in place for the caller.
 */
#include "ResourceExtractor.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "Resources/EmbeddedResources.h"
#include "Runtime/Environment.h"

namespace Orbenit::Platform::Product::Setup {

std::string ResourceExtractor::Extract(const std::string& resource_name,
                                       const std::string& file_name, Runtime::ILogger& logger) {
  const std::optional<std::string_view> resource = Resources::FindEmbeddedResource(resource_name);
  if (!resource) {
    throw std::runtime_error("Resource '" + resource_name + "' not found.");
  }
  // The folder returned for "Quillon" must be used as the parent, since it may differ from the one
  // asked for.
  const std::filesystem::path folder = Runtime::EnsurePrivateFolder(
      Runtime::EnsurePrivateFolder(Runtime::TempFolder() / "Quillon", logger) /
          Runtime::RandomFileName(),
      logger);
  const std::filesystem::path path = folder / file_name;
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) throw std::runtime_error("Cannot create the file " + path.string());
  file.write(resource->data(), static_cast<std::streamsize>(resource->size()));
  // Closing flushes what is still buffered, so a full disk may show only now; the check after it
  // covers the write as well.
  file.close();
  if (!file) throw std::runtime_error("Cannot write the file " + path.string());
  return path.string();
}

}  // namespace Orbenit::Platform::Product::Setup
