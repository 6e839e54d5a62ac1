#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "Runtime/PageAlignedBuffer.h"

namespace {

// Sizes of 128 KiB and more are where the C library's own allocations start 16 bytes past a page.
TEST(PageAlignedBufferTest, StartsOnAPageBoundaryWhateverItsSize) {
  for (const std::size_t size : {std::size_t{1}, std::size_t{4096}, std::size_t{100 * 1024},
                                 std::size_t{128 * 1024}, std::size_t{1024 * 1024}}) {
    SCOPED_TRACE(size);
    Runtime::PageAlignedBuffer buffer(size);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.Data()) % 4096, 0u);
    EXPECT_EQ(buffer.Size(), size);
    std::memset(buffer.Data(), 'x', buffer.Size());
  }
}

}  // namespace
