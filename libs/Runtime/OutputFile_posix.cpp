#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "Runtime/OutputFile.h"

namespace Runtime {
namespace {

namespace fs = std::filesystem;

// The generic category lets callers compare the code with std::errc: ELOOP, for one, matches
// too_many_symbolic_link_levels.
[[noreturn]] void ThrowFileError(const std::string& what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// An open descriptor, closed with the object.
class Descriptor {
 public:
  explicit Descriptor(int value) : value_(value) {}
  Descriptor(Descriptor&& other) noexcept : value_(std::exchange(other.value_, -1)) {}
  // Swapping leaves the old descriptor to the other object, which closes it when it is destroyed.
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(value_, other.value_);
    return *this;
  }
  ~Descriptor() {
    if (value_ >= 0) ::close(value_);
  }

  int Get() const { return value_; }
  int Release() { return std::exchange(value_, -1); }

 private:
  int value_;
};

// Compares whole components without touching the disk: "a..b" passes, while "a/../b" is refused
// although it would end below the folder. An empty path passes and stands for the folder itself.
void RequireBelow(const fs::path& relative) {
  const bool climbs = std::any_of(relative.begin(), relative.end(),
                                  [](const fs::path& component) { return component == ".."; });
  if (relative.has_root_path() || climbs) {
    throw std::invalid_argument("The path '" + relative.string() +
                                "' does not lead below its folder.");
  }
}

// Also false when the entry cannot be examined. The call may change errno, so a caller that still
// needs the old value must save it first.
bool IsLink(int folder, const fs::path& name) {
  struct stat status {};
  return ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISLNK(status.st_mode);
}

// The folder `relative` below the open folder `start` (shown as `start_path`), with what is
// missing created. The walk goes one component at a time and follows no link, so a link placed
// on the way cannot lead it elsewhere.
Descriptor WalkFolders(int start, const fs::path& start_path, const fs::path& relative) {
  // Stays empty until the first component is opened. The descriptor in start belongs to the caller
  // and is not closed here.
  Descriptor folder(-1);
  int current = start;
  fs::path reached = start_path;
  for (const fs::path& component : relative) {
    // A trailing slash yields an empty component, so "a/./b/" visits just a and b.
    if (component.empty() || component == ".") continue;
    reached /= component;
    // Creating first and accepting EEXIST leaves no gap between a check and the creation. The
    // existing entry may also be a file or a link; the open below refuses those.
    if (::mkdirat(current, component.c_str(), 0777) != 0 && errno != EEXIST) {
      ThrowFileError("Cannot create the folder", reached, errno);
    }
    Descriptor next(
        ::openat(current, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.Get() < 0) {
      // O_DIRECTORY reports a link as ENOTDIR, which would hide that the way leads through one.
      const int error = errno;
      ThrowFileError("Cannot open the folder", reached, IsLink(current, component) ? ELOOP : error);
    }
    // The swap hands the parent to next, which closes it at the end of this round, so the depth of
    // the path does not use up descriptors.
    folder = std::move(next);
    current = folder.Get();
  }
  // No component was walked. The caller gets a duplicate, since it will close the result while
  // start must stay open.
  if (folder.Get() < 0) folder = Descriptor(::fcntl(start, F_DUPFD_CLOEXEC, 0));
  if (folder.Get() < 0) ThrowFileError("Cannot open the folder", start_path, errno);
  return folder;
}

// The rest of `path` when it lies below `folder` (or is it), else nothing.
std::optional<fs::path> RestBelow(const fs::path& path, const fs::path& folder) {
  // The comparison goes by components, so "a/bc" is not below "a/b". For "a/b/c" below "a/b" the
  // rest is "c"; for equal paths it is an empty path, which is not the same as nothing.
  auto [folder_end, path_rest] =
      std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  if (folder_end != folder.end()) return std::nullopt;
  fs::path rest;
  for (; path_rest != path.end(); ++path_rest) rest /= *path_rest;
  return rest;
}

// A new file `name` in `folder` (AT_FDCWD for a path of its own) with the mode bits `mode` minus
// the umask, replacing a non-directory entry there as the class promises.
int CreateReplacing(int folder, const char* name, const fs::path& shown, mode_t mode) {
  // O_EXCL with O_CREAT refuses to follow a link, also one that appears in the meantime.
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int descriptor = ::openat(folder, name, kFlags, mode);
  if (descriptor < 0 && errno == EEXIST) {
    struct stat existing {};
    if (::fstatat(folder, name, &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISDIR(existing.st_mode)) {
      if (::unlinkat(folder, name, 0) != 0 && errno != ENOENT) {
        ThrowFileError("Cannot replace the file", shown, errno);
      }
    }
    descriptor = ::openat(folder, name, kFlags, mode);
  }
  if (descriptor < 0) ThrowFileError("Cannot create the file", shown, errno);
  return descriptor;
}

// Writes to a file opened with O_NONBLOCK, which only kept a FIFO from holding the open, wait
// as writes to a file do. False with errno set when that fails.
bool MakeBlocking(int descriptor) {
  const int flags = ::fcntl(descriptor, F_GETFL);
  return flags >= 0 && ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

bool IsSoleLinkOfARegularFile(const struct stat& status) {
  return S_ISREG(status.st_mode) && status.st_nlink == 1;
}

// The regular file with a single link at the path, opened to write and emptied; an invalid
// descriptor when anything else stands there or it cannot be opened so. The file is examined
// before the open, so that nothing else is ever opened, and again after it, so that nothing put
// in its place meanwhile is emptied; O_NONBLOCK keeps a FIFO put there from holding the open.
Descriptor OpenToRewrite(const fs::path& path) {
  struct stat before {};
  if (::lstat(path.c_str(), &before) != 0 || !IsSoleLinkOfARegularFile(before)) {
    return Descriptor(-1);
  }
  Descriptor file(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat opened {};
  if (file.Get() < 0 || ::fstat(file.Get(), &opened) != 0 || !IsSoleLinkOfARegularFile(opened) ||
      opened.st_dev != before.st_dev || opened.st_ino != before.st_ino) {
    return Descriptor(-1);
  }
  if (!MakeBlocking(file.Get()) || ::ftruncate(file.Get(), 0) != 0) return Descriptor(-1);
  return file;
}

}  // namespace

OutputFile OutputFile::Rewrite(const fs::path& path, std::size_t buffer_size) {
  Descriptor file = OpenToRewrite(path);
  if (file.Get() < 0) return Create(path, buffer_size);
  return OutputFile(path, file.Release(), buffer_size);
}

OutputFile OutputFile::Create(const fs::path& path, std::size_t buffer_size) {
  return OutputFile(path, CreateReplacing(AT_FDCWD, path.c_str(), path, 0666), buffer_size);
}

OutputFile OutputFile::OpenForAppend(const fs::path& path, std::size_t buffer_size) {
  // O_NOFOLLOW refuses a link at the name; O_NONBLOCK keeps a FIFO without reader from holding
  // the open.
  Descriptor file(::open(
      path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (file.Get() < 0) ThrowFileError("Cannot open the file", path, errno);
  struct stat status {};
  if (::fstat(file.Get(), &status) != 0) ThrowFileError("Cannot open the file", path, errno);
  if (!S_ISREG(status.st_mode)) ThrowFileError("Cannot open the file", path, EINVAL);
  if (!MakeBlocking(file.Get())) ThrowFileError("Cannot open the file", path, errno);
  return OutputFile(path, file.Release(), buffer_size);
}

DestinationFolder::DestinationFolder(fs::path root) : root_(std::move(root)) {
  root_descriptor_ = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_descriptor_ < 0) ThrowFileError("Cannot open the folder", root_, errno);
}

DestinationFolder::~DestinationFolder() {
  if (open_descriptor_ >= 0) ::close(open_descriptor_);
  ::close(root_descriptor_);
}

OutputFile DestinationFolder::CreateFile(const fs::path& relative, std::size_t buffer_size,
                                         unsigned mode) {
  RequireBelow(relative);
  const fs::path name = relative.filename();
  if (name.empty() || name == ".") {
    throw std::invalid_argument("The path '" + relative.string() + "' names no file.");
  }
  const int folder = OpenFolder(relative.parent_path());
  const fs::path shown = root_ / relative;
  return OutputFile(shown, CreateReplacing(folder, name.c_str(), shown, static_cast<mode_t>(mode)),
                    buffer_size);
}

void DestinationFolder::CreateFolders(const fs::path& relative) {
  RequireBelow(relative);
  OpenFolder(relative);
}

// After "a/b", a request for "a/b/c" walks only "c" from the cached descriptor, while "a/d" starts
// from the root again. The caller must not close the result.
int DestinationFolder::OpenFolder(const fs::path& relative) {
  if (relative.empty()) return root_descriptor_;
  std::optional<fs::path> rest;
  if (open_descriptor_ >= 0) rest = RestBelow(relative, open_relative_);
  if (rest && rest->empty()) return open_descriptor_;
  // From the folder reached last when the new one lies below it: archives list their entries
  // folder by folder.
  Descriptor reached = rest ? WalkFolders(open_descriptor_, root_ / open_relative_, *rest)
                            : WalkFolders(root_descriptor_, root_, relative);
  // The old folder is given up only after the walk has succeeded; when the walk throws, the cached
  // path and descriptor still belong together.
  if (open_descriptor_ >= 0) ::close(open_descriptor_);
  open_descriptor_ = reached.Release();
  open_relative_ = relative;
  return open_descriptor_;
}

OutputFile::OutputFile(std::filesystem::path path, int descriptor, std::size_t buffer_size)
    : path_(std::move(path)), descriptor_(descriptor), buffer_(buffer_size) {}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)),
      descriptor_(other.descriptor_),
      buffer_(std::move(other.buffer_)),
      used_(other.used_) {
  // Without this both objects would close the same descriptor.
  other.descriptor_ = -1;
  other.used_ = 0;
}

// Does not flush: bytes still in the buffer are dropped unless Close has written them.
OutputFile::~OutputFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

// With a buffer of 4096 and 4000 bytes in it, a write of 200 first sends the 4000 and then keeps
// the 200. A write of 5000 goes out directly, but still after the flush, so the order of the bytes
// is kept. A buffer of size 0 makes each write direct.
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

unsigned OutputFile::Permissions() const {
  struct stat status {};
  if (::fstat(descriptor_, &status) != 0) {
    ThrowFileError("Cannot read the permissions of the file", path_, errno);
  }
  return static_cast<unsigned>(status.st_mode & 07777);
}

void OutputFile::Close() {
  Flush();
  const int descriptor = descriptor_;
  // Cleared before the close, so that the destructor cannot close the number again after a
  // failure, when it may already name another file. If Flush throws, the descriptor is still set
  // and the destructor closes it.
  descriptor_ = -1;
  if (::close(descriptor) != 0) ThrowFileError("Cannot close the file", path_, errno);
}

void OutputFile::Flush() {
  if (used_ == 0) return;
  const std::size_t used = used_;
  // Emptied before the write, so bytes that a failed write may have partly stored are not sent a
  // second time.
  used_ = 0;
  WriteAll(buffer_.data(), used);
}

// write may take fewer bytes than offered, so the loop goes on with the remainder; a call
// interrupted by a signal is repeated.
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
