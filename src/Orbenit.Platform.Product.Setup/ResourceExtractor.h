#pragma once

#include <string>

#include "Runtime/Logging.h"

namespace Orbenit::Platform::Product::Setup {

// Copies a resource that the program carries (the SDK install script) out to the disk, so that
// another program can run it.
class ResourceExtractor {
 public:
  // Writes the resource's bytes unchanged to a file of the given name in a new folder below the
  // temporary folder's "Quillon", and yields the file's path. Throws std::runtime_error
  // "Resource '<name>' not found." before creating anything when there is no such resource.
  // `logger` hears of a "Quillon" that is not private to this user and is replaced by another.
  static std::string Extract(const std::string& resource_name, const std::string& file_name,
                             Runtime::ILogger& logger);
};

}  // namespace Orbenit::Platform::Product::Setup
