#pragma once

#include <optional>
#include <string_view>

namespace Orbenit::Platform::Product::Setup::Resources {

// The bytes of the program's embedded resource of exactly that name, or nothing. The resources
// are compiled in by the build (cmake/EmbedResource.cmake) and live as long as the program.
std::optional<std::string_view> FindEmbeddedResource(std::string_view name);

}  // namespace Orbenit::Platform::Product::Setup::Resources
