#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

#include "Runtime/Crc32.h"

namespace Runtime {
namespace {

std::uint32_t ZlibCrc32(std::uint32_t crc, const unsigned char* data, std::size_t size) {
  return static_cast<std::uint32_t>(crc32_z(crc, data, size));
}

std::vector<unsigned char> RandomBytes(std::size_t size) {
  std::mt19937 random(20261230);
  std::vector<unsigned char> bytes(size);
  for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(random());
  return bytes;
}

TEST(Crc32Test, GivesTheCheckValueOfTheZipCrc) {
  EXPECT_EQ(Crc32(0, "", 0), 0u);
  EXPECT_EQ(Crc32(0, "123456789", 9), 0xcbf43926u);
  const std::vector<unsigned char> zeros(1000, 0);
  EXPECT_EQ(Crc32(0, zeros.data(), zeros.size()), ZlibCrc32(0, zeros.data(), zeros.size()));
}

// Every length around the folding's blocks and lanes, at every start within a block, and from
// an earlier value, gives what zlib gives.
TEST(Crc32Test, AgreesWithZlibWhateverTheLengthStartAndEarlierValue) {
  const std::vector<unsigned char> bytes = RandomBytes(1024);
  for (std::size_t start = 0; start < 16; ++start) {
    for (std::size_t size = 0; start + size <= 600; ++size) {
      for (const std::uint32_t earlier : {0u, 0xffffffffu, 0x12345678u}) {
        ASSERT_EQ(Crc32(earlier, bytes.data() + start, size),
                  ZlibCrc32(earlier, bytes.data() + start, size))
            << "start " << start << ", size " << size << ", earlier " << earlier;
      }
    }
  }
}

TEST(Crc32Test, ALongInputInPiecesGivesTheCrcOfTheWhole) {
  const std::vector<unsigned char> bytes = RandomBytes(3 << 20);
  const std::uint32_t whole = ZlibCrc32(0, bytes.data(), bytes.size());
  EXPECT_EQ(Crc32(0, bytes.data(), bytes.size()), whole);
  std::uint32_t crc = 0;
  std::size_t done = 0;
  for (std::size_t piece = 1; done < bytes.size(); piece = piece * 7 % 100003 + 13) {
    const std::size_t size = std::min(piece, bytes.size() - done);
    crc = Crc32(crc, bytes.data() + done, size);
    done += size;
  }
  EXPECT_EQ(crc, whole);
}

}  // namespace
}  // namespace Runtime
