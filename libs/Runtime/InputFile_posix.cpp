/*
 * Opens a descriptor, accepts it only once fstat reports a regular file, then reads it
 * sequentially with plain read calls. Open records size_at_open_ and Read advances position_;
 * together they decide where reading stops. The object owns the descriptor until its destructor
 * closes it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "Runtime/InputFile.h"

namespace Runtime {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void ThrowFileError(const std::string& what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

}  // namespace

InputFile InputFile::Open(const fs::path& path) {
  // O_NONBLOCK keeps the open from waiting for a FIFO's writer; nothing is read before the type
  // is known.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) ThrowFileError("Cannot open the file", path, errno);
  // Ownership passes to the object before the checks, so a throw below still closes the
  // descriptor.
  InputFile file(path, descriptor);
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) ThrowFileError("Cannot open the file", path, errno);
  if (!S_ISREG(status.st_mode)) ThrowFileError("Not a regular file", path, EINVAL);
  file.size_at_open_ = static_cast<std::uint64_t>(status.st_size);
  return file;
}

InputFile::InputFile(fs::path path, int descriptor)
    : path_(std::move(path)), descriptor_(descriptor) {}

// The source keeps -1, so its destructor closes nothing.
InputFile::InputFile(InputFile&& other) noexcept
    : path_(std::move(other.path_)),
      descriptor_(std::exchange(other.descriptor_, -1)),
      size_at_open_(other.size_at_open_),
      position_(other.position_) {}

InputFile::~InputFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

std::size_t InputFile::Read(void* buffer, std::size_t size) {
  // Files of /proc and the like say 0 whatever they hold: those are read until the end.
  if (size_at_open_ > 0) {
    if (position_ >= size_at_open_) return 0;
    // With 10 bytes at opening and 8 already read, a request for 4 shrinks to 2.
    size = static_cast<std::size_t>(std::min<std::uint64_t>(size, size_at_open_ - position_));
  }
  while (true) {
    const ssize_t read = ::read(descriptor_, buffer, size);
    if (read >= 0) {
      position_ += static_cast<std::uint64_t>(read);
      return static_cast<std::size_t>(read);
    }
    // EINTR means a signal came before any byte was read, so the same read is simply repeated.
    if (errno != EINTR) ThrowFileError("Cannot read the file", path_, errno);
  }
}

}  // namespace Runtime
