#pragma once

#include <zip.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace TestSupport {

struct ZipEntry {
  std::string name;
  std::string contents;
  // Unix type and permission bits stored in the external attributes, when given.
  std::optional<unsigned> unix_mode = std::nullopt;
  bool stored = false;  // no compression, so the bytes can be found in the archive
};

// Writes a zip archive with exactly these entries, in this order (names taken as they are).
inline void WriteZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("zip_open failed");
  for (const ZipEntry& entry : entries) {
    zip_int64_t index = 0;
    if (!entry.name.empty() && entry.name.back() == '/') {
      index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_RAW);
    } else {
      zip_source_t* source =
          zip_source_buffer(archive, entry.contents.data(), entry.contents.size(), 0);
      index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_RAW);
      if (index < 0) zip_source_free(source);
    }
    if (index < 0)
      throw std::runtime_error(std::string("zip add failed: ") + zip_strerror(archive));
    const auto i = static_cast<zip_uint64_t>(index);
    if (entry.stored) zip_set_file_compression(archive, i, ZIP_CM_STORE, 0);
    if (entry.unix_mode) {
      zip_file_set_external_attributes(archive, i, 0, ZIP_OPSYS_UNIX, *entry.unix_mode << 16);
    }
  }
  if (zip_close(archive) != 0) {
    std::string message = zip_strerror(archive);
    zip_discard(archive);
    throw std::runtime_error("zip_close failed: " + message);
  }
}

}  // namespace TestSupport
