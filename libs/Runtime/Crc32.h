#pragma once

#include <cstddef>
#include <cstdint>

namespace Runtime {

// The CRC-32 of zip archives and zlib (reflected polynomial 0xEDB88320, register and result
// inverted): continues from the value of the bytes before, 0 for none, as zlib's crc32() does.
// On processors with carry-less multiplication it folds 64 bytes per step, several times faster
// than zlib's tables.
std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size);

}  // namespace Runtime
