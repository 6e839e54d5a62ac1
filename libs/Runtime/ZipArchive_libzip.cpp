#include <sys/stat.h>
#include <zip.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Runtime/OutputFile.h"
#include "Runtime/ZipArchive.h"

namespace Runtime {
namespace {

// Entries are streamed through this much memory, whatever their size.
constexpr std::size_t kChunkSize = 256 * 1024;
constexpr zip_uint32_t kSpecialModeBits = S_ISUID | S_ISGID | S_ISVTX;

struct ArchiveDeleter {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryDeleter {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using ArchiveHandle = std::unique_ptr<zip_t, ArchiveDeleter>;
using EntryHandle = std::unique_ptr<zip_file_t, EntryDeleter>;

// One entry, checked, with what is needed to write it.
struct PlannedEntry {
  zip_uint64_t index = 0;
  std::string name;
  std::filesystem::path relative_path;
  bool is_directory = false;
  // The permission bits stored by a Unix archiver, without the special bits, readable and
  // writable by the owner.
  std::optional<unsigned> mode;
};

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
  return static_cast<unsigned>((mode & ~kSpecialModeBits) | S_IRUSR | S_IWUSR);
}

std::vector<PlannedEntry> PlanEntries(zip_t* archive) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  std::vector<PlannedEntry> entries;
  entries.reserve(static_cast<std::size_t>(count));
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* name = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
    if (name == nullptr) ThrowArchiveError("Cannot read the zip archive", zip_get_error(archive));
    const std::string_view text(name);
    PlannedEntry entry;
    entry.index = index;
    entry.name = text;
    entry.relative_path = RelativeEntryPath(text);
    entry.is_directory = IsSeparator(text.back());
    if (entry.relative_path.empty() && !entry.is_directory) ThrowUnsafeEntry(text);
    entry.mode = StoredMode(archive, index);
    entries.push_back(std::move(entry));
  }
  return entries;
}

void ExtractFile(zip_t* archive, const PlannedEntry& entry,
                 const std::filesystem::path& destination, std::vector<char>& chunk) {
  EntryHandle source(zip_fopen_index(archive, entry.index, 0));
  if (!source) {
    ThrowArchiveError("Cannot open the zip archive entry '" + entry.relative_path.string() + "'",
                      zip_get_error(archive));
  }
  // Written straight from the chunk: the chunk is the buffer.
  OutputFile file = OutputFile::CreateBelow(destination, entry.relative_path, 0);
  while (true) {
    const zip_int64_t read = zip_fread(source.get(), chunk.data(), chunk.size());
    if (read < 0) {
      // A CRC mismatch surfaces here, at the end of the entry's data.
      ThrowArchiveError("Cannot read the zip archive entry '" + entry.relative_path.string() + "'",
                        zip_file_get_error(source.get()));
    }
    if (read == 0) break;
    file.Write(chunk.data(), static_cast<std::size_t>(read));
  }
  if (entry.mode) file.SetPermissions(*entry.mode);
  file.Close();
}

}  // namespace

void ExtractZipToDirectory(const std::filesystem::path& archive_path,
                           const std::filesystem::path& destination) {
  int error_code = 0;
  ArchiveHandle archive(zip_open(archive_path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error_code));
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, error_code);
    const std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw std::runtime_error("Cannot open the zip archive '" + archive_path.string() +
                             "': " + message);
  }
  // Every name is checked before anything is written.
  const std::vector<PlannedEntry> entries = PlanEntries(archive.get());
  std::filesystem::create_directories(destination);
  std::vector<char> chunk(kChunkSize);
  for (const PlannedEntry& entry : entries) {
    try {
      if (entry.is_directory) {
        CreateFoldersBelow(destination, entry.relative_path);
      } else {
        ExtractFile(archive.get(), entry, destination, chunk);
      }
    } catch (const std::filesystem::filesystem_error& error) {
      // A link already on disk on the entry's way could lead anywhere.
      if (error.code() == std::errc::too_many_symbolic_link_levels) ThrowUnsafeEntry(entry.name);
      throw;
    }
  }
}

}  // namespace Runtime
