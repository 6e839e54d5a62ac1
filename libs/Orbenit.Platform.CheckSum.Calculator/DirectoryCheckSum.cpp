#include "Orbenit.Platform.CheckSum.Calculator/DirectoryCheckSum.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "Runtime/InputFile.h"
#include "Runtime/Md5.h"
#include "Runtime/PageAlignedBuffer.h"

namespace Orbenit::Platform::CheckSum::Calculator {
namespace {

namespace fs = std::filesystem;

constexpr char kSeparator = '/';
// The service writes paths with this separator, and it takes part in their order.
constexpr char kOrderSeparator = '\\';
// The hash is fed, and the token observed, in pieces of this size.
constexpr std::size_t kPieceSize = 4096;
// How much one read takes from the kernel: many pieces, so that reading costs few system calls.
constexpr std::size_t kReadSize = 32 * kPieceSize;

std::string ToUpperOrdinal(std::string_view text) {
  std::string upper;
  upper.reserve(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    if (bytes[i] < 0x80) {
      // ASCII maps to itself or to its upper-case letter, as the full mapping below would.
      const char c = static_cast<char>(bytes[i++]);
      upper.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
      continue;
    }
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      // Not UTF-8: the bytes stand for themselves.
      upper.append(
          text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
      continue;
    }
    uint8_t encoded[U8_MAX_LENGTH];
    int32_t size = 0;
    U8_APPEND_UNSAFE(encoded, size, u_toupper(c));
    upper.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(size));
  }
  return upper;
}

bool EndsWithSeparator(const std::string& text) {
  return !text.empty() && text.back() == kSeparator;
}

// The text with which every listed path begins: the folder and one separator.
std::string ListingPrefix(const std::string& folder) {
  return EndsWithSeparator(folder) ? folder : folder + kSeparator;
}

// The folder joined with a path: an absolute path stands for itself, an empty one adds nothing.
std::string Combine(const std::string& folder, const std::string& path) {
  if (path.empty()) return folder;
  if (folder.empty() || path.front() == kSeparator) return path;
  return ListingPrefix(folder) + path;
}

// A collation sort key: bytes without a zero, ended by one, so that keys compare as C strings.
// It takes no more memory than its bytes: trees hold hundreds of thousands of files.
using SortKey = std::unique_ptr<char[]>;

// A file of the tree; its path is the listing prefix followed by `relative`.
struct ListedFile {
  std::string relative;
  SortKey sort_key;
};

bool ContainsAny(const std::string& path, const std::vector<std::string>& texts) {
  return std::any_of(texts.begin(), texts.end(),
                     [&](const std::string& text) { return path.find(text) != std::string::npos; });
}

// Every file below the folder, hidden ones included, in the platform's listing order, except
// those whose path contains one of the excluded texts. Links to folders are not followed.
std::vector<ListedFile> ListFiles(const std::string& folder,
                                  const std::vector<std::string>& excluded_texts) {
  std::vector<ListedFile> files;
  const std::string prefix = ListingPrefix(folder);
  std::string path;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_directory()) continue;
    // The iterator builds each path from the folder text, so the rest is the relative path.
    std::string_view relative = std::string_view(entry.path().native()).substr(folder.size());
    if (!relative.empty() && relative.front() == kSeparator) relative.remove_prefix(1);
    if (!excluded_texts.empty() &&
        ContainsAny(path.assign(prefix).append(relative), excluded_texts)) {
      continue;
    }
    files.push_back({std::string(relative), nullptr});
  }
  return files;
}

std::unique_ptr<icu::Collator> CurrentCultureCollator() {
  icu::Locale locale = icu::Locale::getDefault();
  // ICU names the C and POSIX locales en_US_POSIX, whose collation is code-point order; the
  // service's culture for them is the invariant one, whose collation is the root collation.
  if (std::string_view(locale.getVariant()) == "POSIX") locale = icu::Locale::getRoot();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
  if (U_FAILURE(status) || !collator) {
    throw std::runtime_error(std::string("Cannot create the collator: ") + u_errorName(status));
  }
  return collator;
}

// Whether the relative paths alone give the order of the paths, which all begin with the same
// text. They do, unless the text before them can change how the rest is weighed or compared:
// when the collation compares accents from the end of the text (French backwards secondary
// ordering), or when it shifts punctuation such as the separator, which makes the marks that
// follow it ignorable (the Thai collation does). Then the whole path takes part. Keys of the
// rest alone cost a fraction when the folder path is long.
bool RelativePathsDecide(const icu::Collator& collator) {
  UErrorCode status = U_ZERO_ERROR;
  const UColAttributeValue backwards = collator.getAttribute(UCOL_FRENCH_COLLATION, status);
  const UColAttributeValue alternate = collator.getAttribute(UCOL_ALTERNATE_HANDLING, status);
  return U_SUCCESS(status) && backwards == UCOL_OFF && alternate == UCOL_NON_IGNORABLE;
}

// The key of the path as the service writes it; `scratch` is reused from path to path.
SortKey MakeSortKey(const icu::Collator& collator, std::string_view path, std::string& scratch) {
  scratch.assign(path);
  std::replace(scratch.begin(), scratch.end(), kSeparator, kOrderSeparator);
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(scratch);
  if (scratch.size() < 64) scratch.resize(64);
  int32_t size = collator.getSortKey(text, reinterpret_cast<uint8_t*>(scratch.data()),
                                     static_cast<int32_t>(scratch.size()));
  if (size > static_cast<int32_t>(scratch.size())) {
    scratch.resize(static_cast<std::size_t>(size));
    size = collator.getSortKey(text, reinterpret_cast<uint8_t*>(scratch.data()), size);
  }
  SortKey key(new char[static_cast<std::size_t>(size)]);
  std::memcpy(key.get(), scratch.data(), static_cast<std::size_t>(size));
  return key;
}

// Linguistic order of the paths, each the listing prefix followed by the file's relative path;
// equal ones keep their listing order.
void Order(std::vector<ListedFile>& files, const std::string& prefix) {
  const std::unique_ptr<icu::Collator> collator = CurrentCultureCollator();
  const bool whole_path = !RelativePathsDecide(*collator);
  std::string path;
  std::string scratch;
  for (ListedFile& file : files) {
    const std::string_view keyed =
        whole_path ? std::string_view(path.assign(prefix).append(file.relative)) : file.relative;
    file.sort_key = MakeSortKey(*collator, keyed, scratch);
  }
  std::stable_sort(files.begin(), files.end(), [](const ListedFile& a, const ListedFile& b) {
    return std::strcmp(a.sort_key.get(), b.sort_key.get()) < 0;
  });
}

std::string_view FileName(std::string_view path) {
  const std::size_t separator = path.find_last_of("\\/");
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

// The excluded names, each mapped to upper case once, so that a file's name needs mapping only
// once to be looked up.
const std::set<std::string>& UpperCaseExcludedNames() {
  static const std::set<std::string> names = [] {
    std::set<std::string> upper;
    for (const std::string& name : DirectoryCheckSum::ExcludedFileNames()) {
      upper.insert(ToUpperOrdinal(name));
    }
    return upper;
  }();
  return names;
}

// The file's contents into the digest, the token observed before each piece and before the end
// is found, as reading piece by piece would; the kernel is read in larger blocks.
void FeedFile(const std::string& path, Runtime::Md5& digest, Runtime::PageAlignedBuffer& buffer,
              const Runtime::CancellationToken& token) {
  Runtime::InputFile file = Runtime::InputFile::Open(path);
  while (true) {
    token.ThrowIfCancellationRequested();
    const std::size_t read = file.Read(buffer.Data(), buffer.Size());
    if (read == 0) return;
    for (std::size_t offset = 0; offset < read; offset += kPieceSize) {
      if (offset > 0) token.ThrowIfCancellationRequested();
      digest.Update(buffer.Data() + offset, std::min(kPieceSize, read - offset));
    }
  }
}

}  // namespace

bool OrdinalIgnoreCaseLess::operator()(const std::string& left, const std::string& right) const {
  return ToUpperOrdinal(left) < ToUpperOrdinal(right);
}

const DirectoryCheckSum::NameSet& DirectoryCheckSum::ExcludedFileNames() {
  static const NameSet names = {"appsettings.debug.json", "appsettings.json",
                                "appsettings.prod.json", "appsettings.dev.json",
                                "appsettings.test.json"};
  return names;
}

std::string DirectoryCheckSum::Calculate(const std::string& folder,
                                         const std::vector<std::string>& excluded_paths,
                                         const Runtime::CancellationToken& token) {
  std::vector<std::string> excluded_texts;
  for (const std::string& path : excluded_paths) excluded_texts.push_back(Combine(folder, path));

  const std::string prefix = ListingPrefix(folder);
  std::vector<ListedFile> files = ListFiles(folder, excluded_texts);
  Order(files, prefix);

  const std::set<std::string>& excluded_names = UpperCaseExcludedNames();
  // One digest state for the whole tree: each file's digest is fed back in before the next.
  Runtime::Md5 digest;
  Runtime::PageAlignedBuffer buffer(kReadSize);
  std::string path;
  for (const ListedFile& file : files) {
    if (excluded_names.contains(ToUpperOrdinal(FileName(file.relative)))) continue;
    FeedFile(path.assign(prefix).append(file.relative), digest, buffer, token);
    std::optional<Runtime::Md5::Digest> value = digest.Finish();
    if (!value) throw std::runtime_error("Hash is empty!");
    digest.Update(value->data(), value->size());
  }
  std::optional<Runtime::Md5::Digest> result = digest.Finish();
  if (!result) throw std::runtime_error("Hash is empty!");
  return Runtime::Md5::ToHex(*result);
}

}  // namespace Orbenit::Platform::CheckSum::Calculator
