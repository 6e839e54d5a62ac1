#pragma once

#include <filesystem>

namespace Runtime {

// Extracts every entry of a zip archive into the folder, creating subfolders and replacing
// existing files; CRCs are checked. An entry whose path would lead outside the folder ("..", an
// absolute path, a drive letter; "\" counts as a separator too), or that would pass through a
// symbolic link already in the folder, fails the extraction. An empty file is no archive.
// Entries stored as symbolic links are written as plain files; stored permission bits are
// applied as a new file with them gets them, narrowed by the umask, without set-user-id,
// set-group-id and sticky bits, and always with read and write for the owner.
void ExtractZipToDirectory(const std::filesystem::path& archive,
                           const std::filesystem::path& destination);

}  // namespace Runtime
