#include "Runtime/Crc32.h"

#include <immintrin.h>
#include <zlib.h>

namespace Runtime {
namespace {

// Four lanes of 16 bytes are folded at a time, enough to keep the multiplier busy while each
// lane waits for its own product.
constexpr std::size_t kBlock = 16;
constexpr std::size_t kLanes = 4;
constexpr std::size_t kFoldStart = kLanes * kBlock;

bool HasCarrylessMultiply() {
  static const bool supported =
      __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return supported;
}

std::uint32_t TableCrc32(std::uint32_t crc, const unsigned char* data, std::size_t size) {
  return static_cast<std::uint32_t>(crc32_z(crc, data, size));
}

__attribute__((target("pclmul,sse4.1"))) __m128i Load(const unsigned char* data) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
}

// The 128 bits moved forward by d bits, ready to be added to the block there: the constants are
// x^(d+32) (low half) and x^(d-32) (high half) modulo the polynomial, bit-reflected.
__attribute__((target("pclmul,sse4.1"))) __m128i Fold(__m128i value, __m128i constants) {
  return _mm_xor_si128(_mm_clmulepi64_si128(value, constants, 0x00),
                       _mm_clmulepi64_si128(value, constants, 0x11));
}

// The CRC register, not inverted, after `size` bytes, a multiple of 16 and at least 64: the
// lanes are folded 64 bytes ahead, then into one lane, which is reduced to 64 and then to 32
// bits, the last step by Barrett reduction.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t FoldedRegister(std::uint32_t crc,
                                                                      const unsigned char* data,
                                                                      std::size_t size) {
  const __m128i by_four = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
  const __m128i by_one = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
  // x^64 modulo the polynomial; then the polynomial and x^64 divided by it, all bit-reflected.
  const __m128i to_32 = _mm_set_epi64x(0, 0x163cd6124);
  const __m128i barrett = _mm_set_epi64x(0x1f7011641, 0x1db710641);
  const __m128i low_32 = _mm_set_epi32(0, 0, 0, -1);

  __m128i lanes[kLanes];
#pragma GCC unroll 4
  for (std::size_t i = 0; i < kLanes; ++i) lanes[i] = Load(data + i * kBlock);
  lanes[0] = _mm_xor_si128(lanes[0], _mm_cvtsi32_si128(static_cast<int>(crc)));
  std::size_t done = kFoldStart;
  for (; size - done >= kFoldStart; done += kFoldStart) {
#pragma GCC unroll 4
    for (std::size_t i = 0; i < kLanes; ++i) {
      lanes[i] = _mm_xor_si128(Fold(lanes[i], by_four), Load(data + done + i * kBlock));
    }
  }
  __m128i value = lanes[0];
#pragma GCC unroll 4
  for (std::size_t i = 1; i < kLanes; ++i) value = _mm_xor_si128(Fold(value, by_one), lanes[i]);
  for (; done < size; done += kBlock) {
    value = _mm_xor_si128(Fold(value, by_one), Load(data + done));
  }

  value = _mm_xor_si128(_mm_clmulepi64_si128(value, by_one, 0x10), _mm_srli_si128(value, 8));
  value = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(value, low_32), to_32, 0x00),
                        _mm_srli_si128(value, 4));
  __m128i quotient = _mm_clmulepi64_si128(_mm_and_si128(value, low_32), barrett, 0x10);
  quotient = _mm_clmulepi64_si128(_mm_and_si128(quotient, low_32), barrett, 0x00);
  return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(value, quotient), 1));
}

}  // namespace

std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  if (size < kFoldStart || !HasCarrylessMultiply()) return TableCrc32(crc, bytes, size);
  const std::size_t folded = size - size % kBlock;
  crc = ~FoldedRegister(~crc, bytes, folded);
  return TableCrc32(crc, bytes + folded, size - folded);
}

}  // namespace Runtime
