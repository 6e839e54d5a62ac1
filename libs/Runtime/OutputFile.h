#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

namespace Runtime {

// A file being written from the start, or after its end, through a buffer of its own size.
//
// Create replaces whatever non-directory entry sits at the path by a new file: an existing file
// is unlinked rather than truncated (a running executable or a file linked elsewhere stays
// intact), and a symbolic link is replaced itself, never written through.
class OutputFile {
 public:
  static constexpr std::size_t kDefaultBufferSize = 4096;

  // The new file gets the mode 0666 minus the process's umask.
  static OutputFile Create(const std::filesystem::path& path,
                           std::size_t buffer_size = kDefaultBufferSize);
  // The file at the path, written from its start. A regular file with a single link that may be
  // opened to write is emptied and rewritten in place, keeping its mode and owner, so that it is
  // written also where its folder may not be; anything else (nothing, a symbolic link, a FIFO, a
  // file with further links) is replaced as Create replaces it. No link is followed.
  static OutputFile Rewrite(const std::filesystem::path& path,
                            std::size_t buffer_size = kDefaultBufferSize);
  // The regular file at the path, opened to write after its end; created when nothing stands
  // at the path. Anything else there (a symbolic link, a FIFO, a device, a folder) fails with
  // std::filesystem::filesystem_error: nothing is written through a link, and the open never
  // waits for a FIFO's reader.
  static OutputFile OpenForAppend(const std::filesystem::path& path,
                                  std::size_t buffer_size = kDefaultBufferSize);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) = delete;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Closes the file quietly if Close() was not called.
  ~OutputFile();

  void Write(const char* data, std::size_t size);

  // Sets the mode bits exactly (the umask does not apply).
  void SetPermissions(unsigned mode);
  // The mode bits the file has.
  unsigned Permissions() const;

  // Writes what the buffer holds and closes the file; throws when either fails.
  void Close();

  const std::filesystem::path& Path() const { return path_; }
  // The open file, for handing it to a child process; it stays the object's own.
  int NativeDescriptor() const { return descriptor_; }

 private:
  friend class DestinationFolder;
  OutputFile(std::filesystem::path path, int descriptor, std::size_t buffer_size);

  void Flush();
  void WriteAll(const char* data, std::size_t size);

  std::filesystem::path path_;
  int descriptor_ = -1;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
};

// A folder that receives files and folders by relative paths from outside (an archive's
// entries). No symbolic link below it is followed, so nothing can land outside it: a link on the
// way fails with std::errc::too_many_symbolic_link_levels. Relative paths must not be absolute or
// hold "..". The folder reached last stays open, so that the next file in it needs no walk.
class DestinationFolder {
 public:
  // The folder must exist.
  explicit DestinationFolder(std::filesystem::path root);
  DestinationFolder(const DestinationFolder&) = delete;
  DestinationFolder& operator=(const DestinationFolder&) = delete;
  ~DestinationFolder();

  // The file at `relative`, created as OutputFile::Create creates one but with the mode bits
  // `mode` minus the umask, with the folders on the way.
  OutputFile CreateFile(const std::filesystem::path& relative,
                        std::size_t buffer_size = OutputFile::kDefaultBufferSize,
                        unsigned mode = 0666);
  // The folder at `relative` and the folders on the way.
  void CreateFolders(const std::filesystem::path& relative);

 private:
  // The descriptor of the folder at `relative`, created where missing; owned by this object.
  int OpenFolder(const std::filesystem::path& relative);

  std::filesystem::path root_;
  int root_descriptor_ = -1;
  std::filesystem::path open_relative_;
  int open_descriptor_ = -1;
};

}  // namespace Runtime
