#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Runtime/Crc32.h"
#include "Runtime/Inflater.h"
#include "Runtime/OutputFile.h"
#include "Runtime/PageAlignedBuffer.h"
#include "Runtime/ZipArchive.h"

namespace Runtime {
namespace {

// Entries are streamed through this much memory, whatever their size.
constexpr std::size_t kChunkSize = 256 * 1024;
constexpr zip_uint32_t kSpecialModeBits = S_ISUID | S_ISGID | S_ISVTX;
constexpr unsigned kOwnerReadWrite = S_IRUSR | S_IWUSR;
// The mode of a file whose entry stores none, before the umask.
constexpr unsigned kDefaultFileMode = 0666;

struct ArchiveDeleter {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryDeleter {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using ArchiveHandle = std::unique_ptr<zip_t, ArchiveDeleter>;
using EntryHandle = std::unique_ptr<zip_file_t, EntryDeleter>;

// The archive file as libzip reads it: through one buffer of kChunkSize at positions of our own,
// so that libzip's many small reads and seeks (a local header, then the entry's data, entry
// after entry) cost a system call only when they leave the buffer.
class ArchiveSource {
 public:
  explicit ArchiveSource(const std::filesystem::path& path) : buffer_(kChunkSize) {
    descriptor_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (descriptor_ < 0 || ::fstat(descriptor_, &status) != 0) {
      const int error = errno;
      if (descriptor_ >= 0) ::close(descriptor_);
      throw std::runtime_error("Cannot open the zip archive '" + path.string() +
                               "': " + std::strerror(error));
    }
    size_ = static_cast<zip_uint64_t>(status.st_size);
    zip_error_init(&error_);
  }
  ArchiveSource(const ArchiveSource&) = delete;
  ArchiveSource& operator=(const ArchiveSource&) = delete;
  ~ArchiveSource() {
    zip_error_fini(&error_);
    ::close(descriptor_);
  }

  zip_uint64_t Size() const { return size_; }

  static zip_int64_t Call(void* user, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    return static_cast<ArchiveSource*>(user)->Handle(data, length, command);
  }

 private:
  zip_int64_t Handle(void* data, zip_uint64_t length, zip_source_cmd_t command) {
    switch (command) {
      case ZIP_SOURCE_OPEN:
        offset_ = 0;
        return 0;
      case ZIP_SOURCE_READ:
        return Read(static_cast<char*>(data), length);
      case ZIP_SOURCE_CLOSE:
      case ZIP_SOURCE_FREE:
        return 0;
      case ZIP_SOURCE_STAT: {
        auto* status = static_cast<zip_stat_t*>(data);
        zip_stat_init(status);
        status->size = size_;
        status->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error_, data, length);
      case ZIP_SOURCE_SEEK: {
        const zip_int64_t offset =
            zip_source_seek_compute_offset(offset_, size_, data, length, &error_);
        if (offset < 0) return -1;
        offset_ = static_cast<zip_uint64_t>(offset);
        return 0;
      }
      case ZIP_SOURCE_TELL:
        return static_cast<zip_int64_t>(offset_);
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(
            ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
            ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, -1);
      default:
        zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }

  zip_int64_t Read(char* data, zip_uint64_t length) {
    length = std::min(length, size_ > offset_ ? size_ - offset_ : 0);
    zip_uint64_t done = 0;
    while (done < length) {
      const zip_uint64_t wanted = length - done;
      if (offset_ >= buffer_start_ && offset_ < buffer_start_ + buffer_used_) {
        const zip_uint64_t available = buffer_start_ + buffer_used_ - offset_;
        const zip_uint64_t taken = std::min(wanted, available);
        std::memcpy(data + done, buffer_.Data() + (offset_ - buffer_start_), taken);
        done += taken;
        offset_ += taken;
      } else if (wanted >= buffer_.Size()) {
        // Large reads go straight to the caller.
        const zip_int64_t read = ReadAt(offset_, data + done, wanted);
        if (read <= 0) return read < 0 ? -1 : static_cast<zip_int64_t>(done);
        done += static_cast<zip_uint64_t>(read);
        offset_ += static_cast<zip_uint64_t>(read);
      } else {
        const zip_int64_t read = ReadAt(offset_, buffer_.Data(), buffer_.Size());
        if (read <= 0) return read < 0 ? -1 : static_cast<zip_int64_t>(done);
        buffer_start_ = offset_;
        buffer_used_ = static_cast<zip_uint64_t>(read);
      }
    }
    return static_cast<zip_int64_t>(done);
  }

  zip_int64_t ReadAt(zip_uint64_t offset, char* data, zip_uint64_t length) {
    while (true) {
      const ssize_t read = ::pread(descriptor_, data, length, static_cast<off_t>(offset));
      if (read >= 0) return read;
      if (errno != EINTR) {
        zip_error_set(&error_, ZIP_ER_READ, errno);
        return -1;
      }
    }
  }

  int descriptor_ = -1;
  zip_uint64_t size_ = 0;
  zip_uint64_t offset_ = 0;
  PageAlignedBuffer buffer_;
  zip_uint64_t buffer_start_ = 0;
  zip_uint64_t buffer_used_ = 0;
  zip_error_t error_;
};

// Frees the error after taking its text.
[[noreturn]] void ThrowOpenError(const std::filesystem::path& path, zip_error_t* error) {
  const std::string message = zip_error_strerror(error);
  zip_error_fini(error);
  throw std::runtime_error("Cannot open the zip archive '" + path.string() + "': " + message);
}

// The archive at the path, read through `source`, which must outlive it.
ArchiveHandle OpenArchive(const std::filesystem::path& path, ArchiveSource& source) {
  zip_error_t error;
  zip_error_init(&error);
  // The library takes an empty file for an archive without entries; it is no archive at all (an
  // empty download, for one).
  if (source.Size() == 0) {
    zip_error_set(&error, ZIP_ER_NOZIP, 0);
    ThrowOpenError(path, &error);
  }
  zip_source_t* zip_source = zip_source_function_create(&ArchiveSource::Call, &source, &error);
  zip_t* archive = zip_source ? zip_open_from_source(zip_source, ZIP_RDONLY, &error) : nullptr;
  if (archive == nullptr) {
    if (zip_source) zip_source_free(zip_source);
    ThrowOpenError(path, &error);
  }
  zip_error_fini(&error);
  return ArchiveHandle(archive);
}

[[noreturn]] void ThrowArchiveError(const std::string& what, zip_error_t* error) {
  throw std::runtime_error(what + ": " + zip_error_strerror(error));
}

[[noreturn]] void ThrowUnsafeEntry(std::string_view name) {
  throw std::runtime_error("Extracting the zip archive entry '" + std::string(name) +
                           "' would have resulted in a file outside the specified destination "
                           "directory.");
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool HasDriveLetter(std::string_view name) {
  return name.size() >= 2 && name[1] == ':' &&
         ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

// The entry's path below the destination; both "/" and "\" separate components. Refuses every
// name that could reach outside the destination.
std::filesystem::path RelativeEntryPath(std::string_view name) {
  if (name.empty() || IsSeparator(name.front()) || HasDriveLetter(name)) ThrowUnsafeEntry(name);
  std::filesystem::path relative;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    const std::string_view component = name.substr(start, end - start);
    if (component == "..") ThrowUnsafeEntry(name);
    if (!component.empty() && component != ".") relative /= std::string(component);
    start = end + 1;
  }
  return relative;
}

// The permission bits stored by a Unix archiver, without the special bits and with read and
// write for the owner, or nothing.
std::optional<unsigned> StoredMode(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0 ||
      system != ZIP_OPSYS_UNIX) {
    return std::nullopt;
  }
  const zip_uint32_t type_and_mode = attributes >> 16;
  const zip_uint32_t mode = type_and_mode & 07777;
  // A link's bits (rwx for everyone) say nothing about the plain file it becomes here.
  if (mode == 0 || (type_and_mode & S_IFMT) == S_IFLNK) return std::nullopt;
  // The owner must be able to read the file for the folder's checksum and to replace it on the
  // next unpacking, whatever the archive says.
  return static_cast<unsigned>((mode & ~kSpecialModeBits) | kOwnerReadWrite);
}

// One entry as the archive names it; nothing of it is kept between the checks and the
// extraction, since archives hold hundreds of thousands of entries and the library keeps the
// names anyway.
struct Entry {
  zip_uint64_t index = 0;
  std::string_view name;
  bool is_directory = false;
};

Entry ReadEntry(zip_t* archive, zip_uint64_t index) {
  const char* name = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
  if (name == nullptr) ThrowArchiveError("Cannot read the zip archive", zip_get_error(archive));
  const std::string_view text(name);
  return {index, text, !text.empty() && IsSeparator(text.back())};
}

// The entry's path below the destination; a file needs a name of its own.
std::filesystem::path CheckedPath(const Entry& entry) {
  std::filesystem::path relative = RelativeEntryPath(entry.name);
  if (relative.empty() && !entry.is_directory) ThrowUnsafeEntry(entry.name);
  return relative;
}

zip_uint64_t EntryCount(zip_t* archive) {
  return static_cast<zip_uint64_t>(zip_get_num_entries(archive, 0));
}

void CheckEntries(zip_t* archive) {
  const zip_uint64_t count = EntryCount(archive);
  for (zip_uint64_t i = 0; i < count; ++i) CheckedPath(ReadEntry(archive, i));
}

// What the extraction of every entry reuses.
struct ExtractionBuffers {
  PageAlignedBuffer input{kChunkSize};
  PageAlignedBuffer output{kChunkSize};
  Inflater inflater;
};

[[noreturn]] void ThrowEntryReadError(const std::filesystem::path& relative, zip_error_t* error) {
  ThrowArchiveError("Cannot read the zip archive entry '" + relative.string() + "'", error);
}

// The library's text for its error code (and zlib's or the system's code beside it).
[[noreturn]] void ThrowEntryReadError(const std::filesystem::path& relative, int code,
                                      int other_code = 0) {
  zip_error_t error;
  zip_error_init(&error);
  zip_error_set(&error, code, other_code);
  const std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  throw std::runtime_error("Cannot read the zip archive entry '" + relative.string() +
                           "': " + text);
}

zip_stat_t EntryStatus(zip_t* archive, zip_uint64_t index) {
  zip_stat_t status;
  zip_stat_init(&status);
  if (zip_stat_index(archive, index, 0, &status) != 0) {
    ThrowArchiveError("Cannot read the zip archive", zip_get_error(archive));
  }
  return status;
}

// Deflate entries that are not encrypted are inflated here from the library's raw data, and their
// CRC is ours: the library's CRC, from zlib's tables, took a quarter of the time of unpacking.
bool InflatesHere(const zip_stat_t& status) {
  constexpr zip_uint64_t kNeeded =
      ZIP_STAT_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
  return (status.valid & kNeeded) == kNeeded && status.comp_method == ZIP_CM_DEFLATE &&
         status.encryption_method == ZIP_EM_NONE;
}

// The entry's data as the library reads it, its CRC checked by the library.
void CopyAsRead(zip_file_t* source, const std::filesystem::path& relative, OutputFile& file,
                PageAlignedBuffer& chunk) {
  while (true) {
    const zip_int64_t read = zip_fread(source, chunk.Data(), chunk.Size());
    // A CRC mismatch surfaces here, at the end of the entry's data.
    if (read < 0) ThrowEntryReadError(relative, zip_file_get_error(source));
    if (read == 0) return;
    file.Write(chunk.Data(), static_cast<std::size_t>(read));
  }
}

// The entry's raw Deflate data inflated, held to the size and CRC that the central directory
// gives, as the library holds the entries it inflates itself; nothing past that size is written.
void CopyInflated(zip_file_t* source, const zip_stat_t& status,
                  const std::filesystem::path& relative, OutputFile& file,
                  ExtractionBuffers& buffers) {
  Inflater& inflater = buffers.inflater;
  inflater.Start();
  zip_uint64_t written = 0;
  std::uint32_t crc = 0;
  bool ended = false;
  while (!ended) {
    if (inflater.NeedsInput()) {
      const zip_int64_t read = zip_fread(source, buffers.input.Data(), buffers.input.Size());
      if (read < 0) ThrowEntryReadError(relative, zip_file_get_error(source));
      if (read == 0) ThrowEntryReadError(relative, ZIP_ER_EOF);
      inflater.SetInput(buffers.input.Data(), static_cast<std::size_t>(read));
    }
    const Inflater::Result result = inflater.Inflate(buffers.output.Data(), buffers.output.Size());
    if (result.error != 0) ThrowEntryReadError(relative, ZIP_ER_ZLIB, result.error);
    if (result.produced > status.size - written) ThrowEntryReadError(relative, ZIP_ER_INCONS);
    crc = Crc32(crc, buffers.output.Data(), result.produced);
    file.Write(buffers.output.Data(), result.produced);
    written += result.produced;
    ended = result.ended;
  }
  if (written != status.size) ThrowEntryReadError(relative, ZIP_ER_INCONS);
  if (crc != status.crc) ThrowEntryReadError(relative, ZIP_ER_CRC);
}

// The file is created with its stored bits, so that the umask (or the folder's default access
// list) narrows them as it does for every new file: bits that let other users rewrite the tool
// after its checksum has passed never come from the archive alone. Only a umask that takes the
// owner's own reading or writing costs a change of mode afterwards.
void ExtractFile(zip_t* archive, const Entry& entry, const std::filesystem::path& relative,
                 DestinationFolder& destination, ExtractionBuffers& buffers) {
  const zip_stat_t status = EntryStatus(archive, entry.index);
  const bool inflates_here = InflatesHere(status);
  EntryHandle source(zip_fopen_index(archive, entry.index, inflates_here ? ZIP_FL_COMPRESSED : 0));
  if (!source) {
    ThrowArchiveError("Cannot open the zip archive entry '" + relative.string() + "'",
                      zip_get_error(archive));
  }
  const std::optional<unsigned> stored_mode = StoredMode(archive, entry.index);
  OutputFile file = destination.CreateFile(relative, 0, stored_mode.value_or(kDefaultFileMode));
  if (inflates_here) {
    CopyInflated(source.get(), status, relative, file, buffers);
  } else {
    CopyAsRead(source.get(), relative, file, buffers.output);
  }
  if (stored_mode) {
    const unsigned created_mode = file.Permissions();
    if ((created_mode & kOwnerReadWrite) != kOwnerReadWrite) {
      file.SetPermissions(created_mode | kOwnerReadWrite);
    }
  }
  file.Close();
}

void ExtractEntry(zip_t* archive, const Entry& entry, DestinationFolder& folder,
                  ExtractionBuffers& buffers) {
  const std::filesystem::path relative = CheckedPath(entry);
  try {
    if (entry.is_directory) {
      folder.CreateFolders(relative);
    } else {
      ExtractFile(archive, entry, relative, folder, buffers);
    }
  } catch (const std::filesystem::filesystem_error& error) {
    // A link already on disk on the entry's way could lead anywhere.
    if (error.code() == std::errc::too_many_symbolic_link_levels) ThrowUnsafeEntry(entry.name);
    throw;
  }
}

}  // namespace

void ExtractZipToDirectory(const std::filesystem::path& archive_path,
                           const std::filesystem::path& destination) {
  ArchiveSource source(archive_path);
  const ArchiveHandle archive = OpenArchive(archive_path, source);
  // Every name is checked before anything is written.
  CheckEntries(archive.get());
  std::filesystem::create_directories(destination);
  DestinationFolder folder(destination);
  ExtractionBuffers buffers;
  const zip_uint64_t count = EntryCount(archive.get());
  for (zip_uint64_t i = 0; i < count; ++i) {
    ExtractEntry(archive.get(), ReadEntry(archive.get(), i), folder, buffers);
  }
}

}  // namespace Runtime
