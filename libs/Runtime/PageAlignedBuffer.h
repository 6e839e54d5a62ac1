#pragma once

#include <cstddef>

namespace Runtime {

// A buffer for large reads and writes that starts on a page boundary.
//
// On this machine a read() or recv() into a buffer that starts 1 to 31 bytes past a page
// boundary costs 3 to 7 times the kernel's copy, and the C library places every allocation of
// 128 KiB or more 16 bytes past one: a plain std::vector of that size is the slow case.
class PageAlignedBuffer {
 public:
  static constexpr std::size_t kAlignment = 4096;

  explicit PageAlignedBuffer(std::size_t size);
  PageAlignedBuffer(const PageAlignedBuffer&) = delete;
  PageAlignedBuffer& operator=(const PageAlignedBuffer&) = delete;
  ~PageAlignedBuffer();

  char* Data() { return data_; }
  const char* Data() const { return data_; }
  std::size_t Size() const { return size_; }

 private:
  char* data_;
  std::size_t size_;
};

}  // namespace Runtime
