#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace Runtime {

// A regular file open for reading from its start.
//
// Open never waits and reads nothing but regular files: a FIFO, a device, a socket or a folder
// at the path, also one reached through a symbolic link, fails with
// std::filesystem::filesystem_error before anything is read from it.
//
// The file is read up to the size it has when it is opened, not beyond it, which also spares the
// read that would only find the end; what another process appends meanwhile is not read (the
// platform's readers keep writers out while they read). A file that says it is empty, as those
// of /proc do, is read until its end.
class InputFile {
 public:
  static InputFile Open(const std::filesystem::path& path);

  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) = delete;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // Up to `size` bytes into the buffer; 0 at the end of the file. Throws
  // std::filesystem::filesystem_error when the read fails.
  std::size_t Read(void* buffer, std::size_t size);

 private:
  InputFile(std::filesystem::path path, int descriptor);

  std::filesystem::path path_;
  int descriptor_ = -1;
  std::uint64_t size_at_open_ = 0;
  std::uint64_t position_ = 0;
};

}  // namespace Runtime
