#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "Runtime/OutputFile.h"

namespace Runtime {
namespace {

[[noreturn]] void ThrowFileError(const std::string& what, const std::filesystem::path& path,
                                 int error) {
  throw std::filesystem::filesystem_error(what, path,
                                          std::error_code(error, std::generic_category()));
}

}  // namespace

OutputFile OutputFile::Create(const std::filesystem::path& path, std::size_t buffer_size) {
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0 && !S_ISDIR(existing.st_mode)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      ThrowFileError("Cannot replace the file", path, errno);
    }
  }
  // O_EXCL with O_CREAT refuses to follow a link that appeared in the meantime.
  const int descriptor =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (descriptor < 0) ThrowFileError("Cannot create the file", path, errno);
  return OutputFile(path, descriptor, buffer_size);
}

OutputFile::OutputFile(std::filesystem::path path, int descriptor, std::size_t buffer_size)
    : path_(std::move(path)), descriptor_(descriptor), buffer_(buffer_size) {}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)),
      descriptor_(other.descriptor_),
      buffer_(std::move(other.buffer_)),
      used_(other.used_) {
  other.descriptor_ = -1;
  other.used_ = 0;
}

OutputFile::~OutputFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

void OutputFile::Write(const char* data, std::size_t size) {
  if (used_ + size <= buffer_.size()) {
    std::memcpy(buffer_.data() + used_, data, size);
    used_ += size;
    return;
  }
  Flush();
  if (size >= buffer_.size()) {
    WriteAll(data, size);
  } else {
    std::memcpy(buffer_.data(), data, size);
    used_ = size;
  }
}

void OutputFile::SetPermissions(unsigned mode) {
  if (::fchmod(descriptor_, static_cast<mode_t>(mode)) != 0) {
    ThrowFileError("Cannot set the permissions of the file", path_, errno);
  }
}

void OutputFile::Close() {
  Flush();
  const int descriptor = descriptor_;
  descriptor_ = -1;
  if (::close(descriptor) != 0) ThrowFileError("Cannot close the file", path_, errno);
}

void OutputFile::Flush() {
  if (used_ == 0) return;
  const std::size_t used = used_;
  used_ = 0;
  WriteAll(buffer_.data(), used);
}

void OutputFile::WriteAll(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(descriptor_, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      ThrowFileError("Cannot write the file", path_, errno);
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

}  // namespace Runtime
