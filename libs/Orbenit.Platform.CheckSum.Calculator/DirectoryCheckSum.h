#pragma once

#include <set>
#include <string>
#include <vector>

#include "Runtime/CancellationToken.h"

namespace Orbenit::Platform::CheckSum::Calculator {

// Orders names ordinally ignoring case: code point by code point after the simple upper-case
// mapping, without culture rules.
struct OrdinalIgnoreCaseLess {
  bool operator()(const std::string& left, const std::string& right) const;
};

// The checksum of a folder tree, computed exactly as the web setup service computes it for a
// Fendrel version folder: the chained MD5 of the files' contents, taken in the current
// culture's linguistic order of their paths.
class DirectoryCheckSum {
 public:
  using NameSet = std::set<std::string, OrdinalIgnoreCaseLess>;

  // File names that are never hashed, wherever they lie in the tree.
  static const NameSet& ExcludedFileNames();

  // 32 lowercase hexadecimal digits. `folder` is used exactly as passed; `excluded_paths` are
  // relative to it or absolute, and every file whose path contains one of them is left out.
  // The token is observed while contents are read (OperationCanceledError). Throws on every
  // failure to list or read the tree.
  static std::string Calculate(const std::string& folder,
                               const std::vector<std::string>& excluded_paths,
                               const Runtime::CancellationToken& token);
};

}  // namespace Orbenit::Platform::CheckSum::Calculator
