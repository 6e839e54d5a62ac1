/*
 * Computes MD5 digests in plain C++, without a crypto library. Update cuts its input into 64-byte
 * blocks for ProcessBlocks, which folds them into four 32-bit words; bytes that do not fill a
 * block wait in State for the next call. Finish pads what waits, folds it in as well, writes the
 * words out as 16 bytes and restarts the state, so one object can digest several messages in turn.
 * Words are put together and taken apart by shifts, so the result does not depend on the byte
 * order of the machine. State has no lock, so threads must not share an object without one of
 * their own.
 */
#include "Runtime/Md5.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace Runtime {
namespace {

constexpr std::size_t kBlockSize = 64;

// The count must lie between 1 and 31: with 0 the right shift would be by 32, which is undefined
// for a 32-bit value. The rounds below pass 4 to 23.
std::uint32_t RotateLeft(std::uint32_t value, int count) {
  return (value << count) | (value >> (32 - count));
}

// The bytes 01 02 03 04 give 0x04030201. Each byte is widened to unsigned before its shift; as a
// promoted int, a byte of 0x80 or more shifted by 24 would reach the sign bit.
std::uint32_t LoadLittleEndian(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// Serves both the 4-byte words of the digest and the 8-byte length of the padding. The size must
// not exceed 8, or the shift would reach the width of the value.
void StoreLittleEndian(std::uint64_t value, unsigned char* bytes, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

// The four rounds of RFC 1321, each step written so that the value of the step before (b) comes
// in as late as possible: what depends only on older values is added first. The functions are
// the RFC's, rewritten: F = d ^ (b & (c ^ d)); G = (b & d) + (c & ~d), whose two halves never
// have a bit in common; H = b ^ (c ^ d); I = c ^ (b | ~d).
#define ORBENIT_MD5_F(a, b, c, d, x, s, k) \
  a += (x) + (k);                          \
  a += (d) ^ ((b) & ((c) ^ (d)));          \
  a = RotateLeft(a, s) + (b);
#define ORBENIT_MD5_G(a, b, c, d, x, s, k) \
  a += (x) + (k);                          \
  a += (c) & ~(d);                         \
  a += (b) & (d);                          \
  a = RotateLeft(a, s) + (b);
#define ORBENIT_MD5_H(a, b, c, d, x, s, k) \
  a += (x) + (k);                          \
  a += (b) ^ ((c) ^ (d));                  \
  a = RotateLeft(a, s) + (b);
#define ORBENIT_MD5_I(a, b, c, d, x, s, k) \
  a += (x) + (k);                          \
  a += (c) ^ ((b) | ~(d));                 \
  a = RotateLeft(a, s) + (b);

// Reads blocks * 64 bytes at any alignment, since the words are loaded byte by byte. With no
// blocks the data is not touched and the state is written back unchanged, so Update may call it
// for input shorter than a block.
void ProcessBlocks(std::uint32_t (&state)[4], const unsigned char* data, std::size_t blocks) {
  std::uint32_t a = state[0];
  std::uint32_t b = state[1];
  std::uint32_t c = state[2];
  std::uint32_t d = state[3];
  for (; blocks > 0; --blocks, data += kBlockSize) {
    std::uint32_t m[16];
    for (int i = 0; i < 16; ++i) m[i] = LoadLittleEndian(data + 4 * i);
    // The words as they stand before this block. They are added back after the 64 steps, and the
    // sum is what the next block starts from.
    const std::uint32_t a0 = a, b0 = b, c0 = c, d0 = d;

    // The variables are not moved between steps; their roles turn by one place instead, so the
    // step that writes a is followed by those that write d, c and b. After four steps the names
    // are back in their places.
    ORBENIT_MD5_F(a, b, c, d, m[0], 7, 0xd76aa478)
    ORBENIT_MD5_F(d, a, b, c, m[1], 12, 0xe8c7b756)
    ORBENIT_MD5_F(c, d, a, b, m[2], 17, 0x242070db)
    ORBENIT_MD5_F(b, c, d, a, m[3], 22, 0xc1bdceee)
    ORBENIT_MD5_F(a, b, c, d, m[4], 7, 0xf57c0faf)
    ORBENIT_MD5_F(d, a, b, c, m[5], 12, 0x4787c62a)
    ORBENIT_MD5_F(c, d, a, b, m[6], 17, 0xa8304613)
    ORBENIT_MD5_F(b, c, d, a, m[7], 22, 0xfd469501)
    ORBENIT_MD5_F(a, b, c, d, m[8], 7, 0x698098d8)
    ORBENIT_MD5_F(d, a, b, c, m[9], 12, 0x8b44f7af)
    ORBENIT_MD5_F(c, d, a, b, m[10], 17, 0xffff5bb1)
    ORBENIT_MD5_F(b, c, d, a, m[11], 22, 0x895cd7be)
    ORBENIT_MD5_F(a, b, c, d, m[12], 7, 0x6b901122)
    ORBENIT_MD5_F(d, a, b, c, m[13], 12, 0xfd987193)
    ORBENIT_MD5_F(c, d, a, b, m[14], 17, 0xa679438e)
    ORBENIT_MD5_F(b, c, d, a, m[15], 22, 0x49b40821)

    ORBENIT_MD5_G(a, b, c, d, m[1], 5, 0xf61e2562)
    ORBENIT_MD5_G(d, a, b, c, m[6], 9, 0xc040b340)
    ORBENIT_MD5_G(c, d, a, b, m[11], 14, 0x265e5a51)
    ORBENIT_MD5_G(b, c, d, a, m[0], 20, 0xe9b6c7aa)
    ORBENIT_MD5_G(a, b, c, d, m[5], 5, 0xd62f105d)
    ORBENIT_MD5_G(d, a, b, c, m[10], 9, 0x02441453)
    ORBENIT_MD5_G(c, d, a, b, m[15], 14, 0xd8a1e681)
    ORBENIT_MD5_G(b, c, d, a, m[4], 20, 0xe7d3fbc8)
    ORBENIT_MD5_G(a, b, c, d, m[9], 5, 0x21e1cde6)
    ORBENIT_MD5_G(d, a, b, c, m[14], 9, 0xc33707d6)
    ORBENIT_MD5_G(c, d, a, b, m[3], 14, 0xf4d50d87)
    ORBENIT_MD5_G(b, c, d, a, m[8], 20, 0x455a14ed)
    ORBENIT_MD5_G(a, b, c, d, m[13], 5, 0xa9e3e905)
    ORBENIT_MD5_G(d, a, b, c, m[2], 9, 0xfcefa3f8)
    ORBENIT_MD5_G(c, d, a, b, m[7], 14, 0x676f02d9)
    ORBENIT_MD5_G(b, c, d, a, m[12], 20, 0x8d2a4c8a)

    ORBENIT_MD5_H(a, b, c, d, m[5], 4, 0xfffa3942)
    ORBENIT_MD5_H(d, a, b, c, m[8], 11, 0x8771f681)
    ORBENIT_MD5_H(c, d, a, b, m[11], 16, 0x6d9d6122)
    ORBENIT_MD5_H(b, c, d, a, m[14], 23, 0xfde5380c)
    ORBENIT_MD5_H(a, b, c, d, m[1], 4, 0xa4beea44)
    ORBENIT_MD5_H(d, a, b, c, m[4], 11, 0x4bdecfa9)
    ORBENIT_MD5_H(c, d, a, b, m[7], 16, 0xf6bb4b60)
    ORBENIT_MD5_H(b, c, d, a, m[10], 23, 0xbebfbc70)
    ORBENIT_MD5_H(a, b, c, d, m[13], 4, 0x289b7ec6)
    ORBENIT_MD5_H(d, a, b, c, m[0], 11, 0xeaa127fa)
    ORBENIT_MD5_H(c, d, a, b, m[3], 16, 0xd4ef3085)
    ORBENIT_MD5_H(b, c, d, a, m[6], 23, 0x04881d05)
    ORBENIT_MD5_H(a, b, c, d, m[9], 4, 0xd9d4d039)
    ORBENIT_MD5_H(d, a, b, c, m[12], 11, 0xe6db99e5)
    ORBENIT_MD5_H(c, d, a, b, m[15], 16, 0x1fa27cf8)
    ORBENIT_MD5_H(b, c, d, a, m[2], 23, 0xc4ac5665)

    ORBENIT_MD5_I(a, b, c, d, m[0], 6, 0xf4292244)
    ORBENIT_MD5_I(d, a, b, c, m[7], 10, 0x432aff97)
    ORBENIT_MD5_I(c, d, a, b, m[14], 15, 0xab9423a7)
    ORBENIT_MD5_I(b, c, d, a, m[5], 21, 0xfc93a039)
    ORBENIT_MD5_I(a, b, c, d, m[12], 6, 0x655b59c3)
    ORBENIT_MD5_I(d, a, b, c, m[3], 10, 0x8f0ccc92)
    ORBENIT_MD5_I(c, d, a, b, m[10], 15, 0xffeff47d)
    ORBENIT_MD5_I(b, c, d, a, m[1], 21, 0x85845dd1)
    ORBENIT_MD5_I(a, b, c, d, m[8], 6, 0x6fa87e4f)
    ORBENIT_MD5_I(d, a, b, c, m[15], 10, 0xfe2ce6e0)
    ORBENIT_MD5_I(c, d, a, b, m[6], 15, 0xa3014314)
    ORBENIT_MD5_I(b, c, d, a, m[13], 21, 0x4e0811a1)
    ORBENIT_MD5_I(a, b, c, d, m[4], 6, 0xf7537e82)
    ORBENIT_MD5_I(d, a, b, c, m[11], 10, 0xbd3af235)
    ORBENIT_MD5_I(c, d, a, b, m[2], 15, 0x2ad7d2bb)
    ORBENIT_MD5_I(b, c, d, a, m[9], 21, 0xeb86d391)

    a += a0;
    b += b0;
    c += c0;
    d += d0;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

#undef ORBENIT_MD5_F
#undef ORBENIT_MD5_G
#undef ORBENIT_MD5_H
#undef ORBENIT_MD5_I

}  // namespace

// Between calls pending_size stays below kBlockSize and equals length modulo 64; a block that
// becomes full is processed at once.
struct Md5::State {
  std::uint32_t words[4] = {};
  std::uint64_t length = 0;  // bytes fed since the start
  unsigned char pending[kBlockSize] = {};
  std::size_t pending_size = 0;

  State() { Restart(); }

  // The old pending bytes may stay, because only the first pending_size of them are ever read.
  void Restart() {
    words[0] = 0x67452301;
    words[1] = 0xefcdab89;
    words[2] = 0x98badcfe;
    words[3] = 0x10325476;
    length = 0;
    pending_size = 0;
  }
};

Md5::Md5() : state_(std::make_unique<State>()) {}

// Defined here, where State is complete; the unique_ptr in the header could not delete it there.
Md5::~Md5() = default;

// With 10 bytes pending and 100 coming in, 54 complete the pending block, the remaining 46 hold no
// whole block, and those 46 become the new pending bytes.
void Md5::Update(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  State& state = *state_;
  // Counted first, because size shrinks below when a pending block is topped up.
  state.length += size;
  if (state.pending_size > 0) {
    const std::size_t taken = std::min(size, kBlockSize - state.pending_size);
    std::memcpy(state.pending + state.pending_size, bytes, taken);
    state.pending_size += taken;
    bytes += taken;
    size -= taken;
    // The input is used up but the block is not full. Going on would set pending_size to the rest
    // of nothing, 0, and lose the bytes gathered so far.
    if (state.pending_size < kBlockSize) return;
    ProcessBlocks(state.words, state.pending, 1);
    state.pending_size = 0;
  }
  // Whole blocks are read straight from the caller's memory, without a copy through pending.
  ProcessBlocks(state.words, bytes, size / kBlockSize);
  const std::size_t rest = size % kBlockSize;
  if (rest > 0) std::memcpy(state.pending, bytes + size - rest, rest);
  state.pending_size = rest;
}

std::optional<Md5::Digest> Md5::Finish() {
  State& state = *state_;
  // The padding: one bit, zeros up to 8 bytes short of a block, then the length in bits.
  unsigned char tail[2 * kBlockSize] = {};
  std::memcpy(tail, state.pending, state.pending_size);
  tail[state.pending_size] = 0x80;
  // The 0x80 byte and the length take 9 bytes. With 55 pending they just fit into one block (55 +
  // 1 + 8 = 64); with 56 a second block is needed.
  const std::size_t tail_size = state.pending_size < kBlockSize - 8 ? kBlockSize : 2 * kBlockSize;
  // The product wraps modulo 2^64, which is what RFC 1321 asks for: only the low 64 bits of the
  // bit count are stored.
  StoreLittleEndian(state.length * 8, tail + tail_size - 8, 8);
  ProcessBlocks(state.words, tail, tail_size / kBlockSize);
  Digest digest;
  for (std::size_t i = 0; i < 4; ++i) StoreLittleEndian(state.words[i], digest.data() + 4 * i, 4);
  state.Restart();
  return digest;
}

// The result of Finish is dereferenced unchecked, which holds only as long as Finish here returns
// a digest on every path.
std::string Md5::HexDigest(std::string_view bytes) {
  Md5 md5;
  md5.Update(bytes.data(), bytes.size());
  return ToHex(*md5.Finish());
}

// The high half of a byte comes first, so 0x3A becomes "3a".
std::string Md5::ToHex(const Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * digest.size());
  for (unsigned char byte : digest) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

}  // namespace Runtime
